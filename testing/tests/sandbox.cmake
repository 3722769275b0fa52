# The isolation test starts the sandbox itself and looks from outside.
qjv_add_test(sandbox_isolation_test SOURCES sandbox_test.cpp LIBS util LABELS unit)
qjv_add_test(sandbox_pty_test SOURCES sandbox_test.cpp LIBS util LABELS unit SANDBOX)
set_tests_properties(sandbox_isolation_test PROPERTIES ENVIRONMENT
  "QJV_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_FILTER=Sandbox.WritesInsideStayInside:Sandbox.PassesExitCodeThrough")
set_tests_properties(sandbox_pty_test PROPERTIES ENVIRONMENT
  "QJV_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_FILTER=Sandbox.PseudoTerminalsWorkInside")
