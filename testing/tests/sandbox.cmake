# The isolation test starts the sandbox itself and looks from outside; the pty
# test runs inside it.
qjv_add_test(sandbox_isolation_test SOURCES sandbox_test.cpp LIBS util
             ENV GTEST_FILTER=Sandbox.WritesInsideStayInside:Sandbox.PassesExitCodeThrough)
qjv_add_test(sandbox_pty_test TARGET sandbox_isolation_test SANDBOX
             ENV GTEST_FILTER=Sandbox.PseudoTerminalsWorkInside)
