qjv_add_test(survey_data_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_file_test.cpp LIBS qjv_survey)
qjv_add_test(survey_lock_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_file_test.cpp LIBS qjv_survey LABELS unit tsan)
qjv_add_test(survey_swapped_name_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/swapped_name_test.cpp LIBS qjv_survey
             qjv_test_support)
