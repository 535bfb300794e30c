# Helpers shared by every component's CMakeLists.txt.

# frontdesk_add_test(<name> SOURCES <files...> LIBS <targets...> [WRAPPER <command...>])
# A GoogleTest program in build/tests, its cases registered with CTest one by one. WRAPPER runs
# the program (listing its cases too) through a command such as umockdev-wrapper.
function(frontdesk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_WRAPPER)
    # gtest_discover_tests runs the program through this property, cross-compiling or not.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()

# frontdesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program in build/bench; built by default, never run by the test suite.
function(frontdesk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
