# The programs' shared callback part over a pty keypad: inside the sandbox (a link in /dev, /var/lock).
qjv_add_test(keypad_callbacks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/keypad_callbacks_test.cpp
             LIBS qjv_device qjv_testing_pty SANDBOX)
