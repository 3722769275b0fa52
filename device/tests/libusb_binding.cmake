# The libusb binding against every variant of the test double (loaded by path)
# and Debian's real libusb-1.0; once more with the complete double found by its
# file name through LD_LIBRARY_PATH, as the start-up finds it.
qjv_add_test(libusb_binding_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/libusb_binding_test.cpp
             LIBS qjv_device qjv_libusb_double_client ENV GTEST_FILTER=-LibusbByName.*)
qjv_add_test(libusb_binding_by_name_test TARGET libusb_binding_test
             ENV LD_LIBRARY_PATH=${QJV_LIBUSB_DOUBLE_DIR_COMPLETE} GTEST_FILTER=LibusbByName.*)
