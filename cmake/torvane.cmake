# Shared helpers for every deliverable of the tree.

option(TORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TORVANE_TSAN "Build with ThreadSanitizer" OFF)

if(TORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The lock rules of platform/base/thread_annotations.h, checked by clang (warnings are errors). The
# analysis runs in the front end, so that build writes no objects.
option(TORVANE_THREAD_SAFETY "Check the lock annotations with clang's -Wthread-safety" OFF)
if(TORVANE_THREAD_SAFETY)
  # -beta adds the lock-order check (ACQUIRED_BEFORE/AFTER), which plain -Wthread-safety skips.
  add_compile_options(-Wthread-safety -Wthread-safety-beta -fsyntax-only)
  # Nothing to link either: the libraries that object libraries depend on become empty stamps.
  foreach(rule CMAKE_CXX_CREATE_SHARED_LIBRARY CMAKE_CXX_CREATE_SHARED_MODULE CMAKE_CXX_LINK_EXECUTABLE
               CMAKE_C_CREATE_SHARED_LIBRARY CMAKE_C_CREATE_SHARED_MODULE CMAKE_C_LINK_EXECUTABLE)
    set(${rule} "<CMAKE_COMMAND> -E touch <TARGET>")
  endforeach()
  foreach(rule CMAKE_CXX_ARCHIVE_CREATE CMAKE_C_ARCHIVE_CREATE)
    set(${rule} "<CMAKE_COMMAND> -E touch <TARGET>")
  endforeach()
  set(CMAKE_CXX_ARCHIVE_FINISH "")
  set(CMAKE_C_ARCHIVE_FINISH "")
endif()
if(TORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Precompiled standard headers: parsing them is most of the compile of a small file. g++ takes a
# precompiled header only with the same code model, so library objects (-fPIC) and test files
# (-fPIE, not optimised) each share one. Off by default: the precompiled header differs at every
# build, so ccache cannot share objects between build folders, and g++ 12 then reports its own
# headers' false array-bounds warnings in optimised code, so optimised library objects go without
# (code generation is most of their time anyway); scripts/test turns it on, with the batches, for
# every build. Clang's lock-rule pass takes one too: without code generation, parsing is all it does.
option(TORVANE_PCH "Precompile the common standard headers (g++, and clang's lock-rule pass)" OFF)
set(TORVANE_PCH_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional> <map>
    <memory> <mutex> <optional> <set> <sstream> <string> <thread> <unordered_map> <vector>)
if(TORVANE_PCH)
  # The threaded libraries bring -pthread, which defines _REENTRANT; a precompiled header is taken
  # only where that macro is the same, so every file gets it.
  add_compile_options(-pthread)
endif()
function(torvane_pch target kind)
  if(NOT TORVANE_PCH)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT TORVANE_THREAD_SAFETY)
    return()
  endif()
  if(kind STREQUAL "library" AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    return()  # optimised: the array-bounds warnings above
  endif()
  set(donor torvane_pch_${kind})
  if(NOT TARGET ${donor})
    if(kind STREQUAL "test")
      add_executable(${donor} ${CMAKE_SOURCE_DIR}/cmake/pch_main.cc)
      target_compile_options(${donor} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
    else()
      add_library(${donor} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_main.cc)
    endif()
    target_compile_options(${donor} PRIVATE -Wall -Wextra -Werror)
    target_precompile_headers(${donor} PRIVATE ${TORVANE_PCH_HEADERS})
    if(kind STREQUAL "test")
      # Every test file includes GoogleTest; the donor takes its flags from the same targets.
      target_link_libraries(${donor} PRIVATE GTest::gtest Threads::Threads)
      target_precompile_headers(${donor} PRIVATE <gtest/gtest.h>)
    endif()
    # The lock-rule pass checks only, but the donor has to write its precompiled header.
    get_target_property(donor_options ${donor} COMPILE_OPTIONS)
    list(REMOVE_ITEM donor_options -fsyntax-only)
    set_target_properties(${donor} PROPERTIES COMPILE_OPTIONS "${donor_options}")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()

# Warnings are errors in our own code (never applied to Debian's headers: those are system includes).
function(torvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# torvane_library(<target> [SHARED|STATIC] SOURCES ... [LIBS ...] [OUTPUT_NAME name])
# Sources default to the *.cc files at the top of the current folder and its private
# sub-folders named in SUBDIRS. They are compiled once, into the object library
# <target>_objects, which the shared library and the folder's test binary both link: the
# library shows only what TORVANE_EXPORT (platform/base/export.h) marks, while the tests
# reach the folder's internals directly. The platform stand-ins keep every symbol visible:
# like the system libraries they stand in for, their headers are their interface.
function(torvane_library target)
  cmake_parse_arguments(ARG "STATIC" "OUTPUT_NAME" "SOURCES;LIBS;SUBDIRS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
    foreach(sub IN LISTS ARG_SUBDIRS)
      file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cc)
      list(APPEND srcs ${sub_srcs})
    endforeach()
  endif()
  if(NOT srcs)
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_LIBS})
    return()
  endif()
  add_library(${target}_objects OBJECT ${srcs})
  target_link_libraries(${target}_objects PUBLIC ${ARG_LIBS})
  torvane_warnings(${target}_objects)
  torvane_pch(${target}_objects library)
  if(TORVANE_UNITY_LIBS)
    set_target_properties(${target}_objects PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TORVANE_UNITY_BATCH})
  endif()
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${CMAKE_SOURCE_DIR}/software/platform/" platform_at)
  # The lock-rule pass writes no objects: visibility means nothing there, and clang takes a
  # precompiled header only with the same visibility.
  if(NOT platform_at EQUAL 0 AND NOT TORVANE_THREAD_SAFETY)
    set_target_properties(${target}_objects PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  if(ARG_STATIC)
    add_library(${target} STATIC $<TARGET_OBJECTS:${target}_objects>)
  else()
    add_library(${target} SHARED $<TARGET_OBJECTS:${target}_objects>)
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
endfunction()

# torvane_test(<target> [SOURCES ...] LIBS ...): one GoogleTest binary per folder,
# sources default to tests/*.cc; registered with ctest and run from the program folder.
# A library of the same folder is linked as its objects, so the tests see its internals.
# Test files in batches (one compile for several files): a test binary's files share most of
# their headers, so a cold build of the tests takes about half the time. Off by default, where
# one file's edit should recompile that file alone; scripts/test turns it on. File-local names
# (anonymous namespaces, using-declarations) must then differ between the files of a folder.
option(TORVANE_UNITY_TESTS "Compile the test files of each test binary in batches" OFF)
# The files of each library in batches too, for the same reason and under the same rule; a file
# that cannot share a batch (macros of a system header, local types in a class of its own) is
# marked SKIP_UNITY_BUILD_INCLUSION in its folder.
option(TORVANE_UNITY_LIBS "Compile the library files of each folder in batches" OFF)
# One batch a target (0): a cold default build then compiles in well under half the processor
# time of one compile a library file (the largest batch, all of torvane_app_tests under ASan,
# needs 1.6 GB of memory).
set(TORVANE_UNITY_BATCH 0 CACHE STRING "Files per batch when TORVANE_UNITY_TESTS or TORVANE_UNITY_LIBS is on (0: all)")
function(torvane_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  endif()
  if(NOT srcs)
    return()
  endif()
  set(libs)
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib}_objects)
      get_target_property(lib_dir ${lib}_objects SOURCE_DIR)
      if(lib_dir STREQUAL CMAKE_CURRENT_SOURCE_DIR)
        set(lib ${lib}_objects)
      endif()
    endif()
    list(APPEND libs ${lib})
  endforeach()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  torvane_warnings(${target})
  # The test code itself is not worth optimising: what it tests is built optimised, and the
  # test bodies then compile in half the time.
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O0>)
  torvane_pch(${target} test)
  if(TORVANE_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TORVANE_UNITY_BATCH})
  endif()
  if(TARGET torvane_res)
    add_dependencies(${target} torvane_res)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no WORKING_DIRECTORY ${TORVANE_PROGRAM_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

option(TORVANE_BENCH "Build the benchmarks under bench/" ON)

# torvane_fuzzer(<target> SOURCES ... LIBS ...): a libFuzzer target with ASan and UBSan, built
# only by a compiler that offers libFuzzer (clang), so the normal g++ build skips it.
function(torvane_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer")
  check_cxx_source_compiles("
#include <cstddef>
#include <cstdint>
extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
" TORVANE_HAS_LIBFUZZER)
  if(NOT TORVANE_HAS_LIBFUZZER)
    message(STATUS "${target}: the compiler has no libFuzzer; skipped")
    return()
  endif()
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${fuzz_flags})
  target_link_options(${target} PRIVATE ${fuzz_flags})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  torvane_warnings(${target})
endfunction()
