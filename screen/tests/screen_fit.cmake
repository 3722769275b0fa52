qjv_add_test(screen_fit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_fit_test.cpp
  LIBS qjv_screen
  LABELS gui
  ENV QT_QPA_PLATFORM=offscreen)
