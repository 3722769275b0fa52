# The keypad emulator itself (the end-to-end tests of the programs build on it).
qjv_add_test(emulator_test SOURCES emulator_test.cpp LIBS qjv_keypad_emulator LABELS unit SANDBOX
             DEPENDS qjv_keypad)
# Outside the sandbox it must refuse to touch /dev.
qjv_add_test(emulator_outside_sandbox_test SOURCES emulator_outside_sandbox_test.cpp LIBS qjv_keypad_emulator LABELS unit)
