# The Debian package, made by `cpack` in a build folder (scripts/package does it all):
# taskvane_VERSION_ARCH.deb holds what `cmake --install` installs, below /usr: the
# binary in bin/, the adapters in libexec/taskvane/, readme.txt in
# share/doc/taskvane/ and the man page.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME taskvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Taskvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a batch of programs on other machines over SSH")
set(CPACK_PACKAGE_DESCRIPTION
  "Taskvane reads a job list and a host list, copies each job's program to a free host, runs it there and brings its output back, writing status.txt as the run's record. Its rcp and rsh adapters, in /usr/libexec/taskvane, reach the hosts with OpenSSH.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The adapters run ssh; dpkg-shlibdeps adds the libraries the binary uses.
set(CPACK_DEBIAN_PACKAGE_DEPENDS openssh-client)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
