# SPDX-License-Identifier: MIT
# Installation and packages: the tool and its manual page for its users, the
# four libraries with their public headers, a CMake package and a pkg-config
# file for other programs. The app_core and platform_tool libraries are the
# tool's own and stay out. Layout under the prefix:
#   bin/srcsearch
#   lib/libsrcsearch_{platform,dynarray,text,settings}.a
#   lib/cmake/srcsearch/   srcsearchConfig.cmake, its version file, targets
#   lib/pkgconfig/srcsearch.pc
#   include/srcsearch/<folder>/<header>.h
#   share/man/man1/srcsearch.1.gz
#   share/doc/srcsearch/   copyright (the license), changelog.gz
# ("lib" is the GNUInstallDirs library directory, lib/<multiarch> when the
# prefix is /usr on Debian; configure with -DCMAKE_INSTALL_PREFIX=/usr, as
# the "package" preset does, to build the Debian package.)
#
# On Windows the tool is a download of its own: srcsearch.exe at the top of
# the prefix with README.md, LICENSE and the example tree, the component
# "tool" that cpack puts in srcsearch-VERSION-win64.zip. The libraries go
# into the component "dev" there.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(srcsearch_libraries platform dynarray text settings)
# Who answers for the packages: the package metadata and the change log.
set(srcsearch_maintainer
  "srcsearch maintainers <maintainers@users.noreply.c-seed-a2542b75.example>")

# Installed next to other software, names as plain as libtext.a would clash;
# the files carry the project's name, the targets keep theirs.
foreach(library IN LISTS srcsearch_libraries)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME srcsearch_${library})
endforeach()

# The headers include each other from the project root ("dynarray/dynarray.h")
# and consumers write <srcsearch/text/str.h>, so both include/srcsearch (set
# on each target) and include are on the installed interface.
set(srcsearch_include_root include)

if(WIN32)
  install(TARGETS srcsearch RUNTIME DESTINATION . COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION . COMPONENT tool)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples DESTINATION . COMPONENT tool
    PATTERN out.html EXCLUDE)
else()
  install(TARGETS srcsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME dev)
install(TARGETS ${srcsearch_libraries}
  EXPORT srcsearchTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${srcsearch_include_root})

set(srcsearch_public_headers
  platform/platform.h
  platform/alloc.h
  dynarray/dynarray.h
  dynarray/array_file.h
  text/str.h
  text/byte_buf.h
  text/line_reader.h
  text/dir_list.h
  settings/settings.h)
foreach(header IN LISTS srcsearch_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${srcsearch_include_root}/srcsearch/${folder})
endforeach()

# ---- Manual page, license, change log -----------------------------------
# Compressed as Debian wants them: gzip at its best, without a time stamp,
# so that the package is the same bytes on every build.
if(NOT WIN32)
  find_program(SRCSEARCH_GZIP gzip REQUIRED)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
    ${PROJECT_BINARY_DIR}/changelog @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/srcsearch.1.gz
      ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${SRCSEARCH_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/srcsearch.1
      > ${PROJECT_BINARY_DIR}/srcsearch.1.gz
    COMMAND ${SRCSEARCH_GZIP} -9nc ${PROJECT_BINARY_DIR}/changelog
      > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/srcsearch.1
      ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(srcsearch_docs ALL DEPENDS
    ${PROJECT_BINARY_DIR}/srcsearch.1.gz ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/srcsearch.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- CMake package: find_package(srcsearch CONFIG) -------------------------
set(srcsearch_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/srcsearch)
install(EXPORT srcsearchTargets
  NAMESPACE srcsearch::
  DESTINATION ${srcsearch_cmake_dir})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/srcsearchConfig.cmake.in
  ${PROJECT_BINARY_DIR}/srcsearchConfig.cmake
  INSTALL_DESTINATION ${srcsearch_cmake_dir})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/srcsearchConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/srcsearchConfig.cmake
  ${PROJECT_BINARY_DIR}/srcsearchConfigVersion.cmake
  DESTINATION ${srcsearch_cmake_dir})

# ---- pkg-config ------------------------------------------------------------
# The file names the prefix it is installed under as an absolute path, which
# is known only when installing (cmake --install --prefix, or /usr for the
# Debian package), so the template is filled in then. Flags under a system
# prefix are then plain -I/usr/include, which pkg-config leaves out. An
# archive that cpack makes unpacks anywhere; its file finds the prefix from
# its own place instead.
set(srcsearch_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH srcsearch_pc_to_prefix
  /prefix/${srcsearch_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" srcsearch_pc_to_prefix "${srcsearch_pc_to_prefix}")
set(srcsearch_link_libraries "")
foreach(library settings text dynarray platform)  # users before what they use
  string(APPEND srcsearch_link_libraries " -lsrcsearch_${library}")
endforeach()
# The libraries are C++ inside: a C program links the C++ run-time library
# and the math library too, and the thread library where it is separate.
set(srcsearch_link_private "-lstdc++ -lm")
if(NOT WIN32)
  string(APPEND srcsearch_link_private " -lpthread")
endif()
# The prefix stays a placeholder until install time (cmake/InstallPkgConfig.cmake).
set(srcsearch_pc_prefix "@srcsearch_pc_prefix@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/srcsearch.pc.in
  ${PROJECT_BINARY_DIR}/srcsearch.pc.in @ONLY)
install(CODE "
  set(srcsearch_pc_template \"${PROJECT_BINARY_DIR}/srcsearch.pc.in\")
  set(srcsearch_pc_output \"${PROJECT_BINARY_DIR}/srcsearch.pc\")
  set(srcsearch_pc_to_prefix \"${srcsearch_pc_to_prefix}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/InstallPkgConfig.cmake\")")
install(FILES ${PROJECT_BINARY_DIR}/srcsearch.pc DESTINATION ${srcsearch_pc_dir})

# ---- Packages: cpack -G DEB, cpack -G TGZ, cpack -G ZIP (Windows) -----------
set(CPACK_PACKAGE_NAME srcsearch)
set(CPACK_PACKAGE_VENDOR "The srcsearch authors")
set(CPACK_PACKAGE_CONTACT "${srcsearch_maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "search C source trees for words and write an HTML cross-reference")
# Lines of at most 80 characters, as Debian's control file wants them.
set(CPACK_PACKAGE_DESCRIPTION
  "srcsearch reads the search roots from config.txt, collects every .c file
below them, counts per file and per word the lines that contain the word
(ASCII case ignored) and writes the page out.html: a summary table and every
matching line with its file and line number.

The package also holds the static libraries under the tool (growable arrays,
strings, byte buffer, line reader, directory listing, settings store) with
their headers, a CMake package and a pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB TGZ)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_STRIP_FILES ON)  # the executable only: archives keep their symbols

# The Windows download holds the tool component only, in one zip named
# srcsearch-VERSION-win64.zip with a folder of the same name inside.
if(WIN32)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tool)
  set(CPACK_ARCHIVE_TOOL_FILE_NAME srcsearch-${PROJECT_VERSION}-win64)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# The Debian package: /usr, the multiarch library directory (see the top of
# this file), dependencies from dpkg-shlibdeps.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
find_program(SRCSEARCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SRCSEARCH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# Read by cpack for each generator: the Debian package installs under /usr
# and needs a build configured for it.
set(CPACK_SRCSEARCH_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
include(CPack)

# ---- Install test ------------------------------------------------------------
# Installs into a scratch prefix and builds a small program against it. The
# sanitizer build is left out (its libraries need the sanitizer runtime at
# link time), and so is a cross build (the results could not run here).
if(BUILD_TESTING AND NOT SRCSEARCH_SANITIZE AND NOT CMAKE_CROSSCOMPILING
   AND NOT WIN32)
  add_test(NAME install_test
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/run_install_test.sh
      ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND}
      ${CMAKE_CXX_COMPILER})
  set_tests_properties(install_test PROPERTIES
    ENVIRONMENT "SRCSEARCH_NO_OPEN=1" TIMEOUT 600)
endif()
