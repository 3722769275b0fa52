# The desktop program's window tests: the window offscreen inside the sandbox
# (they change /etc/QJV.ini and /etc/Operador) with the libusb double and the
# keypad emulator. The hand-off test is registered by ../handoff.cmake.

# The tests look into the windows through qjv_terminal's generated form classes.
set(CMAKE_AUTOUIC OFF)
# All but the platform, which the screen-size entries below set their own way.
set(_qjv_gui_env_rest LANG=pt_BR.UTF-8 LC_ALL=pt_BR.UTF-8
    LD_LIBRARY_PATH=${QJV_LIBUSB_DOUBLE_DIR_COMPLETE}
    ${QJV_LSAN_QT})
set(_qjv_gui_env QT_QPA_PLATFORM=offscreen ${_qjv_gui_env_rest})
qjv_add_test(terminal_startup_test SOURCES gui_main.cpp startup_test.cpp menus_test.cpp lock_test.cpp
             LIBS qjv_terminal qjv_test_support Qt6::Test LABELS gui SANDBOX ENV ${_qjv_gui_env})
qjv_add_test(terminal_keypad_test SOURCES gui_main.cpp keypad_test.cpp
             LIBS qjv_terminal qjv_keypad_emulator qjv_test_support LABELS gui SANDBOX ENV ${_qjv_gui_env})

# The real program on an X server, with and without a tray host, and beside QJV_C.
qjv_add_test(terminal_smoke_test SOURCES smoke_test.cpp
             LIBS qjv_survey qjv_keypad_emulator qjv_test_support LABELS e2e gui SANDBOX TIMEOUT 600
             ENV ${QJV_LSAN_QT})
add_dependencies(terminal_smoke_test QJV QJV_C)

# The secondary windows' lifetime; then the windows' places on screens of
# other sizes than the offscreen 800x800 (a shop's 1024x768, and one where every
# window fits where it was designed). Each entry's program folder (its own,
# see qjv_add_test) gets the shipped report files at build time; the tests
# only read them, and the charts the reports write stay in that folder.
qjv_add_test(terminal_windows_test SOURCES gui_main.cpp windows_test.cpp
             LIBS qjv_terminal qjv_test_support Qt6::Test LABELS gui SANDBOX ENV ${_qjv_gui_env})
foreach(_screen 1024x768 1280x1024)
  qjv_add_test(terminal_windows_${_screen}_test TARGET terminal_windows_test LABELS gui SANDBOX
               ARGS --gtest_filter=Windows.EveryWindowIsWhollyOnTheScreen*
               ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screen_${_screen}.json
                   ${_qjv_gui_env_rest})
endforeach()
set(_qjv_windows_folders)
foreach(_entry terminal_windows_test terminal_windows_1024x768_test terminal_windows_1280x1024_test)
  list(APPEND _qjv_windows_folders ${CMAKE_BINARY_DIR}/tests/${_entry}/Arquivos)
endforeach()
qjv_copy_report_files(terminal_windows_report_files FOLDERS ${_qjv_windows_folders})
add_dependencies(terminal_windows_test terminal_windows_report_files)

# The manual as built, read back with pdftotext.
qjv_add_test(terminal_manual_test SOURCES manual_test.cpp DEPENDS qjv_manual)
