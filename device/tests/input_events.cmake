# Input event devices: request codes and character tables need no device; the
# device tests change /dev/input, so they run in the sandbox.
qjv_add_test(input_events_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_events_test.cpp LIBS qjv_device)
qjv_add_test(input_events_device_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_events_device_test.cpp
             LIBS qjv_device SANDBOX)
