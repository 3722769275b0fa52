# The flat API over a pty keypad: inside the sandbox (links in /dev, /var/lock).
qjv_add_test(api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_test.cpp LIBS qjv_device qjv_testing_pty SANDBOX)
qjv_add_test(api_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/api_threads_test.cpp LIBS qjv_device qjv_testing_pty
             LABELS unit tsan SANDBOX)
