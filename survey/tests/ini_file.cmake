qjv_add_test(survey_ini_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_file_test.cpp LIBS qjv_survey)
