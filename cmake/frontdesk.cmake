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

# frontdesk_c_library(<target> EXPORTS <version script> HEADER <public header> BUILDING <macro>)
# The one way a shared library shows its C interface. Everything is compiled hidden (the
# project's default), the public header marks the exports where <macro> is defined (only while
# the library itself builds), and the version script lists them:
# the linker keeps every other symbol local, those of the static cores linked in included. The
# library and its header install with the rest of the tree.
function(frontdesk_c_library target)
  cmake_parse_arguments(ARG "" "EXPORTS;HEADER;BUILDING" "" ${ARGN})
  set(script ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
  target_compile_definitions(${target} PRIVATE ${ARG_BUILDING})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE platform_cabi)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script} PUBLIC_HEADER ${ARG_HEADER})
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                            PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# frontdesk_add_export_test(<target> NAMES <name...>)
# A test that the built shared library defines exactly these dynamic symbols.
function(frontdesk_add_export_test target)
  cmake_parse_arguments(ARG "" "" "NAMES" ${ARGN})
  list(SORT ARG_NAMES)
  list(JOIN ARG_NAMES "," expected)
  add_test(NAME ${target}_export_list
           COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DEXPECTED=${expected}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
endfunction()
