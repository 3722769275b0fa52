# The preview's real print dialog, driven as a user drives it. Root's links
# and files in folders of /tmp's kind: it runs in the sandbox.
qjv_add_test(report_print_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_dialog_test.cpp
  LIBS qjv_report_engine Qt6::Test
  LABELS gui
  SANDBOX
  ENV QT_QPA_PLATFORM=offscreen LANG=pt_BR.UTF-8 ${QJV_LSAN_QT})
