# The libusb test double's own behaviour (in-process and across processes).
qjv_add_test(libusb_double_test SOURCES libusb_double_test.cpp LIBS qjv_libusb_double_client LABELS unit tsan)
target_include_directories(libusb_double_test SYSTEM PRIVATE ${LIBUSB_INCLUDE_DIR})
