# Installs the build, builds SOURCE against it with pkg-config and runs it:
# it must pass with the installed driver, also with its runtime file alone,
# and fail without it.
include(${CMAKE_CURRENT_LIST_DIR}/install_and_build.cmake)
install_and_build_c(c_smoke)
foreach(f include/zbe2016.h ${LIBDIR}/pkgconfig/zbe2016.pc)
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

run_installed(${PREFIX}/c_smoke)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ok")
  message(FATAL_ERROR "the C program failed (${rc}): ${out} ${err}")
endif()

# A runtime-only install has the versioned driver file, not the development
# link to it: the engine still finds it.
set(dev ${PREFIX}/${LIBDIR}/libVCDX2016.so)
if(NOT IS_SYMLINK ${dev})
  message(FATAL_ERROR "not installed: ${LIBDIR}/libVCDX2016.so as a link to the runtime file")
endif()
file(REMOVE ${dev})
run_installed(${PREFIX}/c_smoke)
if(NOT rc EQUAL 0 OR NOT out MATCHES "ok")
  message(FATAL_ERROR "the C program failed with the runtime driver file alone (${rc}): ${out} ${err}")
endif()

# Without the installed driver the same program must fail, with the 6000
# readable through the error hook.
file(GLOB drivers ${PREFIX}/${LIBDIR}/libVCDX2016.so*)
file(REMOVE ${drivers})
run_installed(${PREFIX}/c_smoke)
if(rc EQUAL 0 OR NOT out MATCHES "error 6000")
  message(FATAL_ERROR "the C program without the installed driver (${rc}): ${out} ${err}")
endif()
file(REMOVE_RECURSE ${PREFIX})
