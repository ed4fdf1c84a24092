# Read by cpack for each generator: a Debian package needs its dependencies worked out.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(KESTRUNE_SHLIBDEPS dpkg-shlibdeps)
  if(NOT KESTRUNE_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps was not found: without it the package would depend "
                        "on nothing. Install dpkg-dev (apt-get install dpkg-dev) and run cpack again.")
  endif()
endif()
