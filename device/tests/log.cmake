qjv_add_test(log_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS qjv_device)
qjv_add_test(log_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_threads_test.cpp LIBS qjv_device
             LABELS unit tsan)
