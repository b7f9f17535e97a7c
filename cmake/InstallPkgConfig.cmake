# SPDX-License-Identifier: MIT
# Run by the install script just before srcsearch.pc is installed: fills in
# the prefix of the template that the configure step wrote. An install names
# its prefix as an absolute path; an archive that cpack stages
# (no DESTDIR, the prefix a folder of cpack's _CPack_Packages, wherever
# cpack -B puts it) unpacks anywhere, so its file finds the prefix from its
# own place.
# In: srcsearch_pc_template, srcsearch_pc_output, srcsearch_pc_to_prefix,
#     and CMAKE_INSTALL_PREFIX of the install.
set(srcsearch_pc_prefix "${CMAKE_INSTALL_PREFIX}")
if("$ENV{DESTDIR}" STREQUAL "" AND
   srcsearch_pc_prefix MATCHES "/_CPack_Packages/")
  set(srcsearch_pc_prefix "\${pcfiledir}/${srcsearch_pc_to_prefix}")
endif()
configure_file("${srcsearch_pc_template}" "${srcsearch_pc_output}" @ONLY)
