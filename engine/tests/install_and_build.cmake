# Shared step of the install tests: installs the build (BUILD_DIR) into a
# fresh PREFIX (a folder no loader searches), compiles SOURCE as C99 with CC
# and links it with LINKER (CC, or the C++ driver under the sanitizers, for
# their C++ runtime parts), both with the flags pkg-config gives for the
# installed zbe2016.pc, plus the run path the README tells a program in a
# non-standard prefix to use; gives ${PREFIX}/<program>. Programs built here
# run without LD_LIBRARY_PATH (run_installed).
function(install_and_build_c program)
  file(REMOVE_RECURSE ${PREFIX})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
    RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${rc}")
  endif()
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  foreach(what cflags libs variable=libdir)
    execute_process(COMMAND pkg-config --${what} zbe2016
      RESULT_VARIABLE rc OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --${what} zbe2016 failed: ${rc}")
    endif()
    string(REPLACE "variable=" "" key ${what})
    separate_arguments(pc_${key} UNIX_COMMAND "${out}")
  endforeach()
  separate_arguments(flags UNIX_COMMAND "${FLAGS}")
  execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Werror -pedantic ${flags} ${pc_cflags}
      -c ${SOURCE} -o ${PREFIX}/${program}.o
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "compiling ${SOURCE} failed: ${rc}")
  endif()
  execute_process(COMMAND ${LINKER} ${flags} ${PREFIX}/${program}.o ${pc_libs} -Wl,-rpath,${pc_libdir}
      -o ${PREFIX}/${program}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "linking ${program} failed: ${rc}")
  endif()
endfunction()

# Runs an installed program in the prefix, with neither LD_LIBRARY_PATH nor
# ZBE_DRIVER_DIR: the engine finds the platform library and its driver beside
# itself. Sets rc, out and err in the caller.
function(run_installed)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=ZBE_DRIVER_DIR ${ARGN}
    WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(rc ${r} PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
endfunction()
