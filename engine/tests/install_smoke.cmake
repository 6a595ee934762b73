# Installs the build, builds SOURCE against it and runs it: it must pass
# with the installed driver and fail without it.
include(${CMAKE_CURRENT_LIST_DIR}/install_and_build.cmake)
install_and_build_c(c_smoke)
foreach(f include/zbe2016.h lib/pkgconfig/zbe2016.pc)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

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
