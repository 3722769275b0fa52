qjv_add_test(report_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_engine_test.cpp
  LIBS qjv_report_engine Qt6::Test
  LABELS gui
  ENV QT_QPA_PLATFORM=offscreen LANG=pt_BR.UTF-8)
add_dependencies(report_engine_test qjv_report_files)
