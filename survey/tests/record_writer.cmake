qjv_add_test(survey_record_writer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_writer_test.cpp LIBS qjv_survey
             LABELS unit tsan)
qjv_add_test(survey_record_writer_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_writer_process_test.cpp
             LIBS qjv_survey TIMEOUT 600)
