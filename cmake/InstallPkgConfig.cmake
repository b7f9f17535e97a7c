# Run by the install script just before srcsearch.pc is installed: fills in
# the prefix of the template that the configure step wrote. An install names
# its prefix as an absolute path; an archive that cpack stages under the
# build tree (no DESTDIR, prefix inside _CPack_Packages) unpacks anywhere, so
# its file finds the prefix from its own place.
# In: srcsearch_pc_template, srcsearch_pc_output, srcsearch_pc_to_prefix,
#     srcsearch_cpack_staging, and CMAKE_INSTALL_PREFIX of the install.
set(srcsearch_pc_prefix "${CMAKE_INSTALL_PREFIX}")
string(FIND "${srcsearch_pc_prefix}/" "${srcsearch_cpack_staging}" staged)
if("$ENV{DESTDIR}" STREQUAL "" AND staged EQUAL 0)
  set(srcsearch_pc_prefix "\${pcfiledir}/${srcsearch_pc_to_prefix}")
endif()
configure_file("${srcsearch_pc_template}" "${srcsearch_pc_output}" @ONLY)
