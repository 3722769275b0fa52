# End-to-end tests of the console program: the real build/bin/QJV_C run in the
# sandbox (they change /etc/QJV.ini and /etc/Operador).
qjv_add_test(console_options_test SOURCES options_test.cpp program_run.cpp LIBS qjv_test_support
             LABELS e2e SANDBOX TIMEOUT 600)
qjv_add_test(console_setup_test SOURCES setup_test.cpp program_run.cpp LIBS qjv_test_support
             LABELS e2e SANDBOX TIMEOUT 600)
add_dependencies(console_options_test QJV_C)
add_dependencies(console_setup_test QJV_C)
qjv_add_test(console_capture_test SOURCES capture_test.cpp program_run.cpp
             LIBS qjv_survey qjv_keypad_emulator LABELS e2e tsan SANDBOX TIMEOUT 900)
add_dependencies(console_capture_test QJV_C)
qjv_add_test(console_configuration_record_test SOURCES configuration_record_test.cpp
             LIBS qjv_console LABELS unit)
qjv_add_test(console_error_report_test SOURCES error_report_test.cpp LIBS qjv_console LABELS unit)
