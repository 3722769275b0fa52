# The real program, offscreen inside the sandbox (it writes /etc/QJV.ini), as
# started: one image with the environment it was given.
qjv_add_test(terminal_program_start_test SOURCES program_start_test.cpp
             LIBS qjv_test_support LABELS e2e gui SANDBOX
             ENV LD_LIBRARY_PATH=${QJV_LIBUSB_DOUBLE_DIR_COMPLETE} LANG=pt_BR.UTF-8 ${QJV_LSAN_QT})
add_dependencies(terminal_program_start_test QJV)
