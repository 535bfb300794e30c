# Helpers shared by every component's CMakeLists.txt.

# Tests and benchmarks stay out of the default build when FRONTDESK_TESTS is off (the package
# build): they are still there to build by name.
function(frontdesk_leave_out_without_tests target)
  if(NOT FRONTDESK_TESTS)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# frontdesk_add_test(<name> SOURCES <files...> LIBS <targets...> [WRAPPER <command...>]
#                    [ONE_PROCESS])
# A GoogleTest program in build/tests, its cases registered with CTest one by one; left out of
# the default build when FRONTDESK_TESTS is off. WRAPPER runs the program (listing its cases
# too) through a command such as umockdev-wrapper. ONE_PROCESS registers the whole program as
# one test instead: its cases share what it sets up once (a database server), which a process
# per case would set up again for every case.
function(frontdesk_add_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "" "SOURCES;LIBS;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  frontdesk_leave_out_without_tests(${name})
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    return()
  endif()
  if(ARG_WRAPPER)
    # gtest_discover_tests runs the program through this property, cross-compiling or not.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
  endif()
  if(WIN32)
    # Under Wine every process start costs a fraction of a second: one test entry per program.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT "${FRONTDESK_WINE_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# frontdesk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark program in build/bench; built by default (unless FRONTDESK_TESTS is off),
# never run by the test suite.
function(frontdesk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  frontdesk_leave_out_without_tests(${name})
endfunction()

# frontdesk_install_program(<target>)
# Installs a program into bin/ as an install component named after it: ./run installs only what
# it runs, and the Debian packaging gathers components into packages.
function(frontdesk_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${target})
endfunction()

# frontdesk_install_library(<target> HEADER <file> NAME <name> DESCRIPTION <text>)
# Installs a shared library under its SONAME (lib<target>.so.<major>; a DLL under its own name)
# as component <target>; and as component <target>-dev its public header as
# include/<name>/<file> (included as <name/file>, as inside this tree), the lib<target>.so link,
# and <name>.pc for pkg-config.
function(frontdesk_install_library target)
  cmake_parse_arguments(ARG "" "HEADER;NAME;DESCRIPTION" "" ${ARGN})
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                               SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${target}
                                    NAMELINK_COMPONENT ${target}-dev
                            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${target})
  install(FILES ${ARG_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_NAME}
          COMPONENT ${target}-dev)
  set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(FRONTDESK_PACKAGE)
    set(prefix ${CMAKE_INSTALL_PREFIX})
  else()
    # Found from the .pc file's own place, so an installed tree can be copied anywhere.
    file(RELATIVE_PATH up /${pkgconfig_dir} /)
    set(prefix "\${pcfiledir}/${up}")
  endif()
  set(library ${target})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.pc
                 @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.pc DESTINATION ${pkgconfig_dir}
          COMPONENT ${target}-dev)
endfunction()

# frontdesk_c_library(<target> EXPORTS <version script> DEF <.def file> HEADER <public header>
#                     BUILDING <macro> NAME <name> DESCRIPTION <text>)
# The one way a shared library shows its C interface. Everything is compiled hidden (the
# project's default), the public header marks the exports where <macro> is defined (only while
# the library itself builds), and the version script lists them:
# the linker keeps every other symbol local, those of the static cores linked in included. The
# library installs with its header and pkg-config file under <name> (frontdesk_install_library).
# For 32-bit Windows the .def file names the exports instead, undecorated, each as an alias of
# its stdcall symbol (Name = Name@N, so a wrong argument size fails the link), and the DLL is
# named as callers load it, without "lib".
function(frontdesk_c_library target)
  cmake_parse_arguments(ARG "" "EXPORTS;DEF;HEADER;BUILDING;NAME;DESCRIPTION" "" ${ARGN})
  target_compile_definitions(${target} PRIVATE ${ARG_BUILDING})
  target_link_libraries(${target} PRIVATE platform_cabi)
  if(WIN32)
    set(script ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEF})
    target_sources(${target} PRIVATE ${script})
    set_target_properties(${target} PROPERTIES PREFIX "")
    frontdesk_decorated_import_library(${target} ${script})
  else()
    set(script ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
    target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
  frontdesk_install_library(${target} HEADER ${ARG_HEADER} NAME ${ARG_NAME}
                            DESCRIPTION "${ARG_DESCRIPTION}")
endfunction()

# frontdesk_decorated_import_library(<target> <.def file>)
# A DLL importing this one (LockCore imports tessera, tessera ProxUsb) refers to the decorated
# names (_ps@4); the import library ld writes names only the undecorated ones, so it is written
# again from the decorated names, each importing its undecorated export.
function(frontdesk_decorated_import_library target def_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  file(STRINGS ${def_file} aliases REGEX "^[ \t]*[A-Za-z_0-9]+[ \t]*=")
  set(import_def "LIBRARY ${target}\nEXPORTS\n")
  foreach(alias IN LISTS aliases)
    string(REGEX REPLACE "^.*=[ \t]*([A-Za-z_0-9]+@[0-9]+).*$" "  \\1\n" decorated "${alias}")
    string(APPEND import_def "${decorated}")
  endforeach()
  set(import_def_file ${CMAKE_CURRENT_BINARY_DIR}/${target}-import.def)
  file(WRITE ${import_def_file} "${import_def}")
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_DLLTOOL} --input-def ${import_def_file}
                             --dllname $<TARGET_FILE_NAME:${target}> --kill-at
                             --output-lib $<TARGET_LINKER_FILE:${target}>
                     VERBATIM)
endfunction()

# frontdesk_add_export_test(<target> NAMES <name...>)
# A test that the built shared library defines exactly these dynamic symbols.
# On Windows the DLL's export table is read (objdump -p) instead, and the DLL may import only
# from Windows' own DLLs and from the libraries of this tree.
function(frontdesk_add_export_test target)
  cmake_parse_arguments(ARG "" "" "NAMES" ${ARGN})
  list(SORT ARG_NAMES)
  list(JOIN ARG_NAMES "," expected)
  if(WIN32)
    add_test(NAME ${target}_export_list
             COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:${target}>
                     -DEXPORTS=${expected} -DIMPORTS=${FRONTDESK_WINDOWS_IMPORTS}
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_dll_tables.cmake)
  else()
    add_test(NAME ${target}_export_list
             COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${target}> -DEXPECTED=${expected}
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
  endif()
endfunction()
