# Opens ptys through links in /dev and writes /var/lock: only inside the sandbox.
qjv_add_test(u_serial_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/u_serial_test.cpp LIBS qjv_device qjv_testing_pty SANDBOX)
