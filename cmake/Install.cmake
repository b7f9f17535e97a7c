# Installation and packages: the tool and its manual page for its users, the
# four libraries with their public headers, a CMake package and a pkg-config
# file for other programs. The app_core library is the tool's own and stays
# out. Layout under the prefix:
#   bin/srcsearch
#   lib/libsrcsearch_{platform,dynarray,text,settings}.a
#   lib/cmake/srcsearch/   srcsearchConfig.cmake, its version file, targets
#   lib/pkgconfig/srcsearch.pc
#   include/srcsearch/<folder>/<header>.h
#   share/man/man1/srcsearch.1
# ("lib" is the GNUInstallDirs library directory, lib/<multiarch> when the
# prefix is /usr on Debian.)

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(srcsearch_libraries platform dynarray text settings)

# Installed next to other software, names as plain as libtext.a would clash;
# the files carry the project's name, the targets keep theirs.
foreach(library IN LISTS srcsearch_libraries)
  set_target_properties(${library} PROPERTIES OUTPUT_NAME srcsearch_${library})
endforeach()

# The headers include each other from the project root ("dynarray/dynarray.h")
# and consumers write <srcsearch/text/str.h>, so both include/srcsearch (set
# on each target) and include are on the installed interface.
set(srcsearch_include_root include)

install(TARGETS srcsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
  text/line_reader.h
  text/dir_list.h
  settings/settings.h)
foreach(header IN LISTS srcsearch_public_headers)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header}
    DESTINATION ${srcsearch_include_root}/srcsearch/${folder})
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/docs/srcsearch.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
# The file finds the prefix from its own place, so one file serves every
# prefix: cmake --install --prefix, the package under /usr, an unpacked
# archive.
set(srcsearch_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH srcsearch_pc_to_prefix
  /prefix/${srcsearch_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" srcsearch_pc_to_prefix "${srcsearch_pc_to_prefix}")
set(srcsearch_link_libraries "")
foreach(library settings text dynarray platform)  # users before what they use
  string(APPEND srcsearch_link_libraries " -lsrcsearch_${library}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/srcsearch.pc.in
  ${PROJECT_BINARY_DIR}/srcsearch.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/srcsearch.pc DESTINATION ${srcsearch_pc_dir})

# ---- Packages: cpack -G DEB, cpack -G TGZ ---------------------------------
set(CPACK_PACKAGE_NAME srcsearch)
set(CPACK_PACKAGE_VENDOR "srcsearch maintainers")
set(CPACK_PACKAGE_CONTACT
  "srcsearch maintainers <maintainers@users.noreply.c-seed-a2542b75.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "search C source trees for words and write an HTML cross-reference")
set(CPACK_PACKAGE_DESCRIPTION
  "srcsearch reads the search roots from config.txt, collects every .c file \
below them, counts per file and per word the lines that contain the word \
(ASCII case ignored) and writes the page out.html: a summary table and every \
matching line with its file and line number. The package also holds the \
static libraries under the tool (growable arrays, strings, line reader, \
directory listing, settings store) with their headers, a CMake package and a \
pkg-config file.")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB TGZ)
elseif(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_STRIP_FILES ON)  # the executable only: archives keep their symbols
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
find_program(SRCSEARCH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SRCSEARCH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# The Debian package installs under /usr; the archive keeps the bare layout.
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
      ${PROJECT_BINARY_DIR} ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER})
  set_tests_properties(install_test PROPERTIES
    ENVIRONMENT "SRCSEARCH_NO_OPEN=1" TIMEOUT 300)
endif()
