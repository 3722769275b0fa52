# The libusb test double's own behaviour (in-process and across processes).
qjv_add_test(libusb_double_test SOURCES libusb_double_test.cpp LIBS qjv_libusb_double_client qjv_libusb_headers
             LABELS unit tsan)
