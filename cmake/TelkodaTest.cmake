# telkoda_add_test(<name> <sources...> LIBS <libs...>)
# One GoogleTest executable per area, each test registered with CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

function(telkoda_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${TELKODA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TELKODA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TELKODA_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
endfunction()
