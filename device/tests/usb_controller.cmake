# Keypad detection end to end; every scenario runs in a child process of its own.
# The scenarios mostly wait (the library's 100 ms pauses before each program
# callback), so the two long ones get CTest entries of their own and run beside
# the rest; the main entry runs every other test, new ones included.
set(_usb_controller_own_entries
  "TwoHundredCycles:Detection.Hotplug_TwoHundredCyclesLeaveNothingBehind"
  "ApiRace:Detection.Hotplug_ApiCallsRaceWithArrivalsAndRemovals")
set(_usb_controller_rest "")
foreach(_entry IN LISTS _usb_controller_own_entries)
  string(REGEX REPLACE "^[^:]*:" "" _filter "${_entry}")
  list(APPEND _usb_controller_rest "${_filter}")
endforeach()
list(JOIN _usb_controller_rest ":" _usb_controller_rest)

qjv_add_test(usb_controller_test SOURCES usb_controller_test.cpp
  LIBS qjv_device qjv_keypad_emulator LABELS unit tsan SANDBOX TIMEOUT 2400
  ENV "GTEST_FILTER=-${_usb_controller_rest}")

foreach(_entry IN LISTS _usb_controller_own_entries)
  string(REGEX REPLACE ":.*" "" _name "${_entry}")
  string(REGEX REPLACE "^[^:]*:" "" _filter "${_entry}")
  qjv_add_test(usb_controller_test.${_name} TARGET usb_controller_test LABELS unit tsan SANDBOX TIMEOUT 2400
    ARGS --gtest_filter=${_filter})
endforeach()
