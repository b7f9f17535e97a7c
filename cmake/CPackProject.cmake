# SPDX-License-Identifier: MIT
# Read by cpack once per generator: the Debian package installs under /usr,
# while the archives unpack to the bare bin/, lib/, include/, share/ layout.
# The library directory is chosen when the build is configured, so the
# Debian package takes a build configured with CMAKE_INSTALL_PREFIX=/usr
# (the "package" preset); any other would put the libraries outside the
# multiarch directory.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_SRCSEARCH_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "The Debian package needs a build configured with "
      "-DCMAKE_INSTALL_PREFIX=/usr (this one has "
      "${CPACK_SRCSEARCH_INSTALL_PREFIX}); try: cmake --preset package")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
