# The packages, made by `cpack` in a build folder (scripts/package does it all).
#
# Debian: taskvane_VERSION_ARCH.deb holds what `cmake --install` installs, below
# /usr: the binary in bin/, the adapters in libexec/taskvane/, readme.txt in
# share/doc/taskvane/ and the man page, stripped, the man page and a changelog
# compressed, with the copyright file and lintian's overrides (cmake/debian/),
# so that lintian finds nothing to report.
#
# Windows (the MinGW-w64 build): taskvane-VERSION-win64.zip holds one folder of
# that name with taskvane.exe, rcp.exe, rsh.exe and readme.txt with CR LF line
# ends, to be unpacked anywhere and run from there.
set(CPACK_PACKAGE_NAME taskvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Taskvane developers <taskvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a batch of programs on other machines over SSH")
set(CPACK_STRIP_FILES ON)
set(taskvane_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME taskvane-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PRE_BUILD_SCRIPTS ${taskvane_packaging_dir}/windows_zip_layout.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_DESCRIPTION
    "Taskvane reads a job list and a host list, copies each job's program to a
free host, runs it there and brings its output back, writing status.txt as
the run's record. Its rcp and rsh adapters, in /usr/libexec/taskvane, reach
the hosts with OpenSSH.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The adapters run ssh; dpkg-shlibdeps adds the libraries the binary uses.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS openssh-client)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  configure_file(${taskvane_packaging_dir}/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  set(CPACK_PRE_BUILD_SCRIPTS ${taskvane_packaging_dir}/debian_layout.cmake)
  # Read by debian_layout.cmake, which runs in CPack, where only CPACK_ variables
  # are known.
  set(CPACK_TASKVANE_DEBIAN_DIR ${taskvane_packaging_dir}/debian)
  set(CPACK_TASKVANE_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
endif()
include(CPack)
