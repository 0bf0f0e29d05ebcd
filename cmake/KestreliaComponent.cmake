# kestrelia_component(<target> [TEST_SUPPORT] [DEPENDS <targets>...] [TEST_DEPENDS <targets>...] [PCH <header>])
#
# Every component has the same shape: public headers in include/, sources in src/, tests in tests/ named
# *_test.cpp. Sources and tests are globbed so that adding a file never touches CMake. TEST_SUPPORT marks a
# library that only tests link (fakes, fixtures): it is compiled as test code. PCH names the precompiled header as
# the target's sources include it ("pch.hpp" for src/pch.hpp).
#
# A precompiled header is named through the include path, never by its absolute path: CMake writes the name into
# the header it generates, and an absolute path there would make every object that uses it differ from clone to
# clone, so the compiler cache would serve none of them to the next clone.
#
# Test code is compiled at KESTRELIA_TEST_OPTIMIZATION instead of the build type's level: tests spend their time
# waiting on sockets, not computing, and most of a test program's compile time would go to optimising it. Every
# test program gets the precompiled header zt_testing/pch.hpp (the test framework, the Asio facade and the toolkit's
# widely included headers), compiled once for the test support library and reused by every test program.
set(KESTRELIA_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation flags of test programs and test support code")

# Sources are compiled a few at a time in one translation unit (CMake's unity build): the templates that every file
# of a component instantiates (JSON records, coroutines, channels, formatting) are then compiled and optimised once
# per batch instead of once per file, which was most of a file's compile time. Batches follow the sorted source
# list, so a batch holds neighbours from one folder, which share the most. Product batches hold a count of files: a
# small product file can instantiate a whole market's template, so its size says little of its cost. Test batches
# are filled up to a size in bytes of source, which follows a test file's cost closely and keeps every step of a
# parallel build short. A batch names its files relative to the tree where CMake can (4.0 and later), so that the
# compiler cache serves one clone's batches to the next. A file that must stand alone sets the source property
# SKIP_UNITY_BUILD_INCLUSION; files with their own compile options or definitions stand alone anyway.
option(KESTRELIA_UNITY_BUILD "Compile each component's sources in batches" ON)
set(KESTRELIA_UNITY_BATCH 4 CACHE STRING "Sources per batch of the product libraries")
set(KESTRELIA_TEST_UNITY_BYTES 72000 CACHE STRING "Bytes of source per batch of test programs and test support code")

# GCC takes every batched file for a header and warns when a file's own types (in its anonymous namespace) appear
# in a coroutine's frame: in a batch that is no hazard, the frame never leaves the batch.
if(KESTRELIA_UNITY_BUILD)
  add_compile_options(-Wno-subobject-linkage)
endif()

function(kestrelia_unity target batch)
  if(KESTRELIA_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch}
                                               UNITY_BUILD_RELOCATABLE ON)
  endif()
endfunction()

# Batches are formed when the folder that made the target is done, so that sources added and properties set after
# kestrelia_component are seen.
function(kestrelia_unity_by_size target budget)
  if(KESTRELIA_UNITY_BUILD)
    # A deferred call reads its arguments when it runs: spell the values in now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kestrelia_unity_batches [[${target}]] [[${budget}]])")
  endif()
endfunction()

function(kestrelia_unity_batches target budget)
  get_target_property(sources ${target} SOURCES)
  set(batch 0)
  set(filled 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${source} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE)
    file(SIZE ${path} size)
    if(filled GREATER 0)
      math(EXPR after "${filled} + ${size}")
      if(after GREATER budget)
        math(EXPR batch "${batch} + 1")
        set(filled 0)
      endif()
    endif()
    math(EXPR filled "${filled} + ${size}")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP "batch_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP UNITY_BUILD_RELOCATABLE ON)
endfunction()

function(kestrelia_test_code target)
  kestrelia_unity_by_size(${target} ${KESTRELIA_TEST_UNITY_BYTES})
  # A sanitizer build already sets its own level for everything.
  if(NOT KESTRELIA_SANITIZE)
    target_compile_options(${target} PRIVATE ${KESTRELIA_TEST_OPTIMIZATION})
  endif()
  # The gRPC targets compile their users with -pthread, which defines _REENTRANT, and a precompiled header is only
  # used where the defines match: every test program and the support library get it, so all can share one.
  target_compile_options(${target} PRIVATE -pthread)
  if(target STREQUAL "zt_testing")
    target_precompile_headers(${target} PRIVATE [["zt_testing/pch.hpp"]])
  else()
    # Every test program reuses the support library's precompiled header, which needs the same code-generation
    # flags: -fPIC, not -fPIE.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIC)
    target_precompile_headers(${target} REUSE_FROM zt_testing)
  endif()
endfunction()

function(kestrelia_component target)
  cmake_parse_arguments(ARG "TEST_SUPPORT" "" "DEPENDS;TEST_DEPENDS;PCH" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ARG_TEST_SUPPORT)
    kestrelia_test_code(${target})
  else()
    kestrelia_unity(${target} ${KESTRELIA_UNITY_BATCH})
    if(ARG_PCH)
      target_precompile_headers(${target} PRIVATE "\"${ARG_PCH}\"")
    endif()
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
  # No absolute path of the clone on the command line (the tests find the tree through zt_testing): the compiler
  # cache then serves one clone's objects to the next.
  target_compile_options(${target}_tests PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  kestrelia_test_code(${target}_tests)
  # Tests are listed when CTest runs, not when the build runs: discovery at build time costs a process per binary.
  # Each case has a limit of its own, well above the slowest under a sanitizer on two loaded cores: one that hangs
  # fails there instead of holding the whole test command.
  gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "KESTRELIA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" TIMEOUT 900)
endfunction()
