# Library start-up; each case runs in a child process of its own.
qjv_add_test(startup_test SOURCES startup_test.cpp
  LIBS qjv_device qjv_libusb_double_client LABELS unit SANDBOX TIMEOUT 900)
