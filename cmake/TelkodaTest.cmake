# SPDX-License-Identifier: Apache-2.0
# telkoda_add_test(<name> <sources...> LIBS <libs...>)
# One GoogleTest executable per area, each test registered with CTest.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # There is no GoogleTest for the Windows target: build it from the source package.
  set(TELKODA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross-builds")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TELKODA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  if(NOT TELKODA_WINE)
    message(FATAL_ERROR "wine64 is needed to run the Windows tests (apt-get install wine64)")
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

function(telkoda_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${TELKODA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Under Wine each suite is one plain run of its executable (listing the tests first would
    # start Wine once more per executable for nothing), judged against the list of Wine's own
    # limitations. The DLLs sit beside the programs in bin/; paths are given as Wine sees the
    # Unix root.
    add_test(NAME ${name}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/wine_test_run.py
        --wine ${TELKODA_WINE} --expected ${PROJECT_SOURCE_DIR}/tests/windows/wine-expected-failures.txt
        --xml-dir ${CMAKE_BINARY_DIR}/test-results -- $<TARGET_FILE:${name}> --gtest_color=no)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TELKODA_BIN_DIR=Z:${CMAKE_BINARY_DIR}/bin;TELKODA_LIB_DIR=Z:${CMAKE_BINARY_DIR}/bin;WINEDEBUG=-all")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "TELKODA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TELKODA_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
  endif()
endfunction()
