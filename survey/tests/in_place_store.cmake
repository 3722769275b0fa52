# Stores rewritten in place by an unprivileged writer; mounts a small disk, so inside the sandbox.
qjv_add_test(survey_in_place_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in_place_store_test.cpp LIBS qjv_survey
             SANDBOX)
