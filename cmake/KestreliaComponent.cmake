# kestrelia_component(<target> [DEPENDS <targets>...] [TEST_DEPENDS <targets>...] [PCH <headers>...])
#
# Every component has the same shape: public headers in include/, sources in src/, tests in tests/ named
# *_test.cpp. Sources and tests are globbed so that adding a file never touches CMake.
function(kestrelia_component target)
  cmake_parse_arguments(ARG "" "" "DEPENDS;TEST_DEPENDS;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  endif()

  if(NOT KESTRELIA_BUILD_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${target}_tests ${tests})
  target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPENDS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target}_tests PRIVATE
    KESTRELIA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRELIA_FIXTURE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
  target_compile_options(${target}_tests PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ARG_PCH)
    # Sharing the library's precompiled header needs identical code-generation flags: -fPIC, not -fPIE.
    set_target_properties(${target}_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target}_tests PRIVATE -fPIC)
    target_precompile_headers(${target}_tests REUSE_FROM ${target})
  endif()
  # Tests are listed when CTest runs, not when the build runs: discovery at build time costs a process per binary.
  gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KESTRELIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
