# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the Debian package's staged files,
# before it packs them: what Debian's policy asks that `cmake --install` does not
# do. The man page and the changelog gzip'ed with -9n (no name or time in the
# header, so the package is the same each time), the copyright file and lintian's
# overrides put where dpkg and lintian look.
find_program(gzip gzip REQUIRED)
set(usr ${CPACK_TEMPORARY_DIRECTORY}/usr)
set(doc ${usr}/share/doc/taskvane)
file(GLOB pages ${usr}/share/man/man*/*.[1-9])
foreach(page ${pages})
  execute_process(COMMAND ${gzip} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(MAKE_DIRECTORY ${doc} ${usr}/share/lintian/overrides)
file(COPY_FILE ${CPACK_TASKVANE_CHANGELOG} ${doc}/changelog)
execute_process(COMMAND ${gzip} -9nf ${doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${CPACK_TASKVANE_DEBIAN_DIR}/copyright ${doc}/copyright)
file(COPY_FILE ${CPACK_TASKVANE_DEBIAN_DIR}/lintian-overrides ${usr}/share/lintian/overrides/taskvane)
