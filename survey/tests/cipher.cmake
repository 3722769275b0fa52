qjv_add_test(survey_cipher_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_test.cpp LIBS qjv_survey)
