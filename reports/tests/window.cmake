# The window under the offscreen platform; it reads /etc/QJV.ini and
# /etc/Operador at their real paths, so it runs in the sandbox.
qjv_add_test(reports_window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tf_relat_test.cpp LIBS qjv_reports Qt6::Test
             LABELS gui SANDBOX
             ENV QT_QPA_PLATFORM=offscreen LANG=pt_BR.UTF-8
                 ${QJV_LSAN_QT})
