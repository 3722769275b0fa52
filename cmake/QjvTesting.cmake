# qjv_add_test(NAME
#              SOURCES file...
#              [LIBS lib...]
#              [LABELS label...]        default: unit
#              [ENV VAR=value...]
#              [SANDBOX]                run inside testing/sandbox (touches /etc, /dev or /var/lock)
#              [TIMEOUT seconds])       default: 300
#
# Builds one GoogleTest binary and registers it with CTest as one test.
set(QJV_SANDBOX ${CMAKE_SOURCE_DIR}/testing/sandbox)

function(qjv_add_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${QJV_SANDBOX} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QJV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QJV_BUILD_DIR=${CMAKE_BINARY_DIR};QJV_BIN_DIR=${QJV_BIN_DIR};${T_ENV}")
endfunction()

# Every folder keeps one small .cmake file per module in its tests/ folder;
# this includes them all, so modules can be added without touching a shared list.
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
