# Header-only helpers for tests of every folder: a temporary folder and
# whole-file reads and writes (test_files.h), the device log's messages read
# back (log_reader.h), a process id no process holds (gone_process.h).
add_library(qjv_test_support INTERFACE)
target_include_directories(qjv_test_support INTERFACE ${CMAKE_SOURCE_DIR})
