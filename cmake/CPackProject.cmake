# Read by cpack once per generator: the Debian package installs under /usr,
# while the archive unpacks to the bare bin/, lib/, include/, share/ layout.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
