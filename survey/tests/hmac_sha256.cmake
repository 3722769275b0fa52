qjv_add_test(survey_hmac_sha256_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hmac_sha256_test.cpp LIBS qjv_survey)
