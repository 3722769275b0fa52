# qjv_add_test(NAME
#              SOURCES file...          builds the GoogleTest binary NAME and registers it
#            | TARGET binary            or registers one more entry of a binary built before
#              [LIBS lib...]
#              [LABELS label...]        default: unit
#              [ENV VAR=value...]       added to what every test gets (QJV_SOURCE_DIR,
#                                       QJV_BUILD_DIR, QJV_BIN_DIR)
#              [ARGS arg...]            command-line arguments, e.g. --gtest_filter=...
#              [DEPENDS target...]      built before the test (the programs it runs)
#              [SANDBOX]                run inside testing/sandbox (touches /etc, /dev or /var/lock);
#                                       a binary built here with it skips every test outside
#              [TIMEOUT seconds])       default: 300
#
# Every entry runs in a folder of its own, tests/NAME/, which is both its
# binary's folder (the program folder the code under test finds with
# applicationDirPath: report files, charts, a first start's data file) and its
# working directory (serial_log): entries run side by side under ctest -j share
# neither. A TARGET entry runs a copy of the binary, made there on each build.
set(QJV_SANDBOX ${CMAKE_SOURCE_DIR}/testing/sandbox)

# The leak checker's settings for tests that run Qt: the system libraries' own
# lifetime allocations suppressed (testing/lsan_qt.supp), and the dynamic TLS of
# loaded plugins left unscanned: GCC 12's checker can crash reading it.
set(QJV_LSAN_QT LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testing/lsan_qt.supp:print_suppressions=0:intercept_tls_get_addr=0)

function(qjv_add_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT;TARGET" "SOURCES;LIBS;LABELS;ENV;ARGS;DEPENDS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(folder ${CMAKE_BINARY_DIR}/tests/${name})
  if(EXISTS ${folder} AND NOT IS_DIRECTORY ${folder})
    file(REMOVE ${folder})  # the binary itself, where build trees made before put it
  endif()
  file(MAKE_DIRECTORY ${folder})
  if(T_TARGET)
    if(T_SOURCES OR T_LIBS)
      message(FATAL_ERROR "qjv_add_test(${name}): TARGET runs a binary built before; SOURCES and LIBS belong there")
    endif()
    set(binary ${T_TARGET})
    set(program ${folder}/${T_TARGET})
    add_custom_command(TARGET ${T_TARGET} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${T_TARGET}> ${program} VERBATIM)
  else()
    if(T_SANDBOX)
      # Run by hand outside the sandbox, the binary skips instead of touching the machine.
      list(APPEND T_SOURCES ${CMAKE_SOURCE_DIR}/testing/sandbox_only.cpp)
    endif()
    add_executable(${name} ${T_SOURCES})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
    set(binary ${name})
    set(program $<TARGET_FILE:${name}>)
  endif()
  if(T_DEPENDS)
    add_dependencies(${binary} ${T_DEPENDS})
  endif()
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${QJV_SANDBOX} ${program} ${T_ARGS} WORKING_DIRECTORY ${folder})
  else()
    add_test(NAME ${name} COMMAND ${program} ${T_ARGS} WORKING_DIRECTORY ${folder})
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QJV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QJV_BUILD_DIR=${CMAKE_BINARY_DIR};QJV_BIN_DIR=${QJV_BIN_DIR};${T_ENV}")
endfunction()

# Includes every .cmake file of the calling folder, in name order: a folder's
# tests (or support modules) are added by adding a file, with no shared list to keep.
macro(qjv_include_test_modules)
  file(GLOB _qjv_modules CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _qjv_modules)
  foreach(_m IN LISTS _qjv_modules)
    include(${_m})
  endforeach()
endmacro()

# A static library from the given sources; while a folder has no sources yet
# it is an interface library, so the tree configures from the first commit.
macro(qjv_add_library name)
  if("${ARGN}" STREQUAL "")
    add_library(${name} INTERFACE)
    set(QJV_LIB_SCOPE INTERFACE)
  else()
    add_library(${name} STATIC ${ARGN})
    set(QJV_LIB_SCOPE PUBLIC)
  endif()
endmacro()
