# Helpers shared by every folder's CMakeLists.txt.

# nbx_library(<target> [SHARED|STATIC] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library whose public headers live in <folder>/include.
function(nbx_library target)
  cmake_parse_arguments(A "SHARED;STATIC" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(kind SHARED)
  if(A_STATIC)
    set(kind STATIC)
  endif()
  add_library(${target} ${kind} ${A_SOURCES})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
endfunction()

# nbx_test(<target> SOURCES ... LIBS ... [GUI] [LABELS ...] [TIMEOUT s] [ENV VAR=VALUE ...])
# One GoogleTest program registered with CTest; user-interface tests run offscreen. GUI: a test of
# widgets, with the one QApplication main and the dialog-test helpers of platform/testing.
function(nbx_test target)
  if(NOT NBX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ${A_LIBS} nbx_testing GTest::gtest GTest::gmock)
  if(A_GUI)
    target_link_libraries(${target} PRIVATE nbx_testing_gui nbx_testing_gui_main)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    TIMEOUT ${A_TIMEOUT}
    LABELS "${A_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;NBX_BUILD_DIR=${CMAKE_BINARY_DIR};NBX_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;${A_ENV}")
endfunction()

# nbx_bench(<target> SOURCES ... LIBS ... [QT]): a Google Benchmark program on the benches' one main
# (QT: inside an offscreen Qt application), built, not run by the tests.
function(nbx_bench target)
  cmake_parse_arguments(A "QT" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${A_SOURCES})
  if(A_QT)
    target_link_libraries(${target} PRIVATE nbx_bench_main_qt nbx_win_qt)
  else()
    target_link_libraries(${target} PRIVATE nbx_bench_main)
  endif()
  target_link_libraries(${target} PRIVATE ${A_LIBS} benchmark::benchmark)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/include)
endfunction()

# nbx_fuzz(<target> SOURCES ... LIBS ...): a libFuzzer target, built in the fuzz tree only.
function(nbx_fuzz target)
  if(NOT NBX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${A_SOURCES})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${target} PRIVATE ${A_LIBS})
endfunction()
