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

# The secondary windows' lifetime; the program folder (the binary's own) gets
# the shipped report files, so it has a folder of its own.
qjv_add_test(terminal_windows_test SOURCES gui_main.cpp windows_test.cpp
             LIBS qjv_terminal qjv_test_support Qt6::Test LABELS gui SANDBOX ENV ${_qjv_gui_env})
set_target_properties(terminal_windows_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/terminal_windows)
add_dependencies(terminal_windows_test qjv_report_files)
# The windows' places on screens of other sizes than the offscreen 800x800 (a
# shop's 1024x768, and one where every window fits where it was designed).
foreach(_screen 1024x768 1280x1024)
  qjv_add_test(terminal_windows_${_screen}_test TARGET terminal_windows_test LABELS gui SANDBOX
               ARGS --gtest_filter=Windows.EveryWindowIsWhollyOnTheScreen*
               ENV QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/screen_${_screen}.json
                   ${_qjv_gui_env_rest})
endforeach()

# The manual as built, read back with pdftotext.
qjv_add_test(terminal_manual_test SOURCES manual_test.cpp DEPENDS qjv_manual)
