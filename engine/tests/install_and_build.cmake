# Shared step of the install tests: installs the build (BUILD_DIR) into a
# fresh PREFIX, compiles SOURCE as C99 with CC against the installed header
# and links it with LINKER (CC, or the C++ driver under the sanitizers, for
# their C++ runtime parts) against the installed libraries, giving
# ${PREFIX}/<program>.
function(install_and_build_c program)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror -pedantic ${flags}
      -I${PREFIX}/include -c ${SOURCE} -o ${PREFIX}/${program}.o
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compiling ${SOURCE} failed: ${rc}")
  endif()
  execute_process(COMMAND ${LINKER} ${flags} ${PREFIX}/${program}.o -L${PREFIX}/lib -lZBE2016
      -Wl,-rpath,${PREFIX}/lib -o ${PREFIX}/${program}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "linking ${program} failed: ${rc}")
  endif()
endfunction()
