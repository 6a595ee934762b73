# Installs the build into PREFIX, compiles the C example of docs/c-example.md
# against the installed header and libraries, runs it on TABLE and compares
# its output with EXPECTED, then runs it on a table that cannot be opened.
include(${CMAKE_CURRENT_LIST_DIR}/install_and_build.cmake)
install_and_build_c(c_example)
run_installed(${PREFIX}/c_example ${TABLE})
file(READ ${EXPECTED} expected)
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the example failed (${rc}):\n${out}\nexpected:\n${expected}\n${err}")
endif()
# It names the call, the error, the file and the system's reason, and ends
# with 1.
run_installed(${PREFIX}/c_example ${PREFIX}/no-such-table.dbf)
if(NOT rc EQUAL 1 OR NOT err MATCHES
   "^VQ_USE: error 1800: File open error :  \\. \\[[^]]*no-such-table\\.dbf\\]: No such file or directory\n$")
  message(FATAL_ERROR "the example on a missing table (${rc}):\n${out}\n${err}")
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
