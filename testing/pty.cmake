# Pseudo-terminal pairs that stand in for the keypad's serial port in tests.
add_library(qjv_testing_pty STATIC ${CMAKE_CURRENT_LIST_DIR}/pty.cpp)
target_include_directories(qjv_testing_pty PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qjv_testing_pty PUBLIC qjv_posix)
