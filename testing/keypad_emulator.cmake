# The keypad emulator (keypad_emulator.h): emulated rating keypads on the libusb
# double's bus and in the sandbox's /dev, for in-process tests and for tests
# around a program's process; qjv_keypad drives it from a script.
add_library(qjv_keypad_emulator STATIC ${CMAKE_CURRENT_LIST_DIR}/keypad_emulator.cpp)
target_include_directories(qjv_keypad_emulator PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qjv_keypad_emulator PUBLIC qjv_libusb_double_client qjv_posix Threads::Threads)

add_executable(qjv_keypad ${CMAKE_CURRENT_LIST_DIR}/keypad_emulator_cli.cpp)
target_link_libraries(qjv_keypad PRIVATE qjv_keypad_emulator)
set_target_properties(qjv_keypad PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testing)
