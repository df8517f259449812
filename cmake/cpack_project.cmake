# Read by cpack before each package it makes. A .deb's Depends line is
# read from the binary by dpkg-shlibdeps (Debian's dpkg-dev), which cpack
# runs only on files that file (Debian's file) calls executables: without
# either, cpack would make a package with no Depends, whose emp fails to
# start for want of libedit, so it refuses instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  # A program is one that may be run, not merely read.
  cmake_policy(SET CMP0109 NEW)
  set(lack)
  find_program(EMP_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT EMP_DPKG_SHLIBDEPS)
    list(APPEND lack "dpkg-shlibdeps (Debian's dpkg-dev)")
  endif()
  find_program(EMP_FILE file)
  if(NOT EMP_FILE)
    list(APPEND lack "file (Debian's file)")
  endif()
  if(lack)
    list(JOIN lack " and " lack)
    message(FATAL_ERROR
      "cpack makes no .deb without ${lack}, which find the libraries emp "
      "needs for its Depends line: apt-get install dpkg-dev file")
  endif()
endif()
