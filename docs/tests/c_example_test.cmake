# Installs the build tree into WORK/prefix, builds the page's C example (the ```c block) against
# the installed headers and libraries, runs it with no COM ports, and compares what it prints with
# the page's ```text output block.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing failed:\n${errors}")
endif()

# The text of the fenced block that opens with `opening`.
function(fenced_block page opening result)
  string(FIND "${page}" "${opening}\n" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "the page has no ${opening} block")
  endif()
  string(LENGTH "${opening}\n" skip)
  math(EXPR start "${start} + ${skip}")
  string(SUBSTRING "${page}" ${start} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

file(READ ${PAGE} page)
fenced_block("${page}" "```c" source)
fenced_block("${page}" "```text output" expected)
file(WRITE ${WORK}/example.c "${source}")

set(prefix ${WORK}/prefix)
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror ${WORK}/example.c -I${prefix}/include
                        -L${prefix}/lib -ltessera -Wl,-rpath,${prefix}/lib
                        -o ${WORK}/example
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example does not build against the installed headers:\n${errors}")
endif()

file(MAKE_DIRECTORY ${WORK}/ports)
execute_process(COMMAND ${CMAKE_COMMAND} -E env COMPORT_DIR=${WORK}/ports ${WORK}/example
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the example exited with ${status}:\n${output}${errors}")
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the example printed\n${output}\nand the page says\n${expected}")
endif()
