# Installs the build into PREFIX, compiles the C example of docs/c-example.md
# against the installed header and libraries, runs it on TABLE and compares
# its output with EXPECTED.
include(${CMAKE_CURRENT_LIST_DIR}/install_and_build.cmake)
install_and_build_c(c_example)
set(ENV{ZBE_DRIVER_DIR} "")
execute_process(COMMAND ${PREFIX}/c_example ${TABLE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the example failed (${rc}):\n${out}\nexpected:\n${expected}\n${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
# The documentation page shows this program and this output verbatim.
file(READ ${PAGE} page)
file(READ ${SOURCE} program)
string(FIND "${page}" "${program}" at_program)
string(FIND "${page}" "${expected}" at_output)
if(at_program EQUAL -1 OR at_output EQUAL -1)
  message(FATAL_ERROR "${PAGE} no longer shows ${SOURCE} and its output")
endif()
