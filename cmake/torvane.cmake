# Shared helpers for every deliverable of the tree.

option(TORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TORVANE_TSAN "Build with ThreadSanitizer" OFF)

if(TORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TORVANE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Warnings are errors in our own code (never applied to Debian's headers: those are system includes).
function(torvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# torvane_library(<target> [SHARED|STATIC] SOURCES ... [LIBS ...] [OUTPUT_NAME name])
# Sources default to the *.cc files at the top of the current folder and its private
# sub-folders named in SUBDIRS.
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
  if(ARG_STATIC)
    add_library(${target} STATIC ${srcs})
  else()
    add_library(${target} SHARED ${srcs})
  endif()
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  torvane_warnings(${target})
endfunction()

# torvane_test(<target> [SOURCES ...] LIBS ...): one GoogleTest binary per folder,
# sources default to tests/*.cc; registered with ctest and run from the program folder.
function(torvane_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(srcs ${ARG_SOURCES})
  if(NOT srcs)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  torvane_warnings(${target})
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no WORKING_DIRECTORY ${TORVANE_PROGRAM_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

option(TORVANE_BENCH "Build the benchmarks under bench/" ON)
