qjv_add_test(survey_operator_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/operator_file_test.cpp LIBS qjv_survey)
