# Installs the build into PREFIX, compiles SOURCE against the installed
# header with CC, links it against the installed libraries and runs it.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(f include/zbe2016.h lib/pkgconfig/zbe2016.pc)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror -pedantic ${flags}
    -I${PREFIX}/include -c ${SOURCE} -o ${PREFIX}/c_smoke.o
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling the C program failed: ${rc}")
endif()
# LINKER is CC, or the C++ driver under the sanitizers (their C++ runtime parts).
execute_process(COMMAND ${LINKER} ${flags} ${PREFIX}/c_smoke.o -L${PREFIX}/lib -lZBE2016
    -Wl,-rpath,${PREFIX}/lib -o ${PREFIX}/c_smoke
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking the C program failed: ${rc}")
endif()

# The installed engine finds its driver beside itself. The program runs in
# the scratch prefix, where its missing table surely is missing.
set(ENV{ZBE_DRIVER_DIR} "")
execute_process(COMMAND ${PREFIX}/c_smoke WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ok")
  message(FATAL_ERROR "the C program failed (${rc}): ${out} ${err}")
endif()

# Without the installed driver the same program must fail.
file(GLOB drivers ${PREFIX}/lib/libVCDX2016.so*)
if(NOT drivers)
  message(FATAL_ERROR "not installed: lib/libVCDX2016.so")
endif()
file(REMOVE ${drivers})
execute_process(COMMAND ${PREFIX}/c_smoke WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the C program passed without the installed driver: ${out} ${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
