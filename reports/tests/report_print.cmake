# The printed report from the report window. It reads /etc/QJV.ini and
# /etc/Operador, so it runs in the sandbox; the program folder (the entry's
# own, see qjv_add_test) gets an Arquivos/ of its own for each test.
qjv_add_test(report_print_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_print_test.cpp
  LIBS qjv_reports Qt6::Test
  LABELS gui
  SANDBOX
  ENV QT_QPA_PLATFORM=offscreen LANG=pt_BR.UTF-8)
target_include_directories(report_print_test PRIVATE ${CMAKE_SOURCE_DIR}/reports/engine/tests)
set_target_properties(report_print_test PROPERTIES
  AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/reports)
add_dependencies(report_print_test qjv_report_files)
