# The plain (Qt-free) hand-off of the device callbacks to the GUI thread and its
# test. Included by terminal/CMakeLists.txt, and by the top level when the
# desktop program is not built (the ThreadSanitizer build), so TSan runs it.
add_library(qjv_terminal_handoff STATIC ${CMAKE_CURRENT_LIST_DIR}/callback_queue.cpp)
target_include_directories(qjv_terminal_handoff PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qjv_terminal_handoff PUBLIC Threads::Threads)
qjv_add_test(terminal_handoff_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/handoff_test.cpp
             LIBS qjv_terminal_handoff LABELS unit tsan)
