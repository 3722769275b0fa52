# Keypad detection end to end; every scenario runs in a child process of its own.
qjv_add_test(usb_controller_test SOURCES usb_controller_test.cpp
  LIBS qjv_device qjv_keypad_emulator LABELS unit tsan SANDBOX TIMEOUT 2400)
