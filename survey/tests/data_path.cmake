qjv_add_test(survey_data_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_path_test.cpp LIBS qjv_survey)
