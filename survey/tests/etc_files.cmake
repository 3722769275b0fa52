# The fixed paths under /etc, inside the sandbox.
qjv_add_test(survey_etc_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/etc_files_test.cpp LIBS qjv_survey SANDBOX)
