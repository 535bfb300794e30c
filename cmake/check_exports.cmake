# Lists the symbols a shared library defines for the dynamic linker and compares them with
# EXPECTED (a sorted, comma-separated list). Data, weak and unique symbols count as much as
# functions; only the linker's own absolute symbols do not.
execute_process(COMMAND nm -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[^ ]+ A")
    string(REGEX REPLACE " .*" "" name "${line}")
    list(APPEND exported ${name})
  endif()
endforeach()
list(SORT exported)
string(REPLACE "," ";" expected "${EXPECTED}")
if(NOT "${exported}" STREQUAL "${expected}")
  message(FATAL_ERROR "exports are [${exported}], expected [${EXPECTED}]")
endif()
