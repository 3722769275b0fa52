# Runs programs and lists /dev: registered in the sandbox because the /dev
# listings create links there.
qjv_add_test(command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp LIBS qjv_device SANDBOX)
