qjv_add_test(reports_search_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_search_test.cpp LIBS qjv_reports)
qjv_add_test(reports_statistics_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rating_statistics_test.cpp LIBS qjv_reports)
