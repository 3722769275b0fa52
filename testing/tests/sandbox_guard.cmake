# The guard of tests that change /etc, /dev or /var/lock. Runs in the sandbox:
# it puts marker files in /etc and /dev and runs guarded test binaries as if
# outside, which must skip and leave the markers as they were.
set(_qjv_guarded udev_rules_test startup_test survey_etc_files_test console_setup_test)
if(QJV_GUI)
  list(APPEND _qjv_guarded terminal_startup_test reports_window_test)
endif()
string(JOIN "," _qjv_guarded_list ${_qjv_guarded})
qjv_add_test(sandbox_guard_test SOURCES sandbox_guard_test.cpp LIBS qjv_test_support LABELS unit SANDBOX
             DEPENDS ${_qjv_guarded}
             ENV QJV_GUARDED_TESTS=${_qjv_guarded_list} QT_QPA_PLATFORM=offscreen
                 ${QJV_LSAN_QT})
