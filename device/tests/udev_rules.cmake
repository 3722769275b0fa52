# Writes /etc/udev/rules.d: only inside the sandbox.
qjv_add_test(udev_rules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/udev_rules_test.cpp LIBS qjv_device SANDBOX)
