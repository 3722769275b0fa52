qjv_add_test(serial_transfer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_transfer_test.cpp
             LIBS qjv_device qjv_testing_pty SANDBOX)
