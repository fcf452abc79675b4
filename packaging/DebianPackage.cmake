# The Debian package: `cpack -G DEB` in the build folder (./build.sh package does it for the
# release build). Installed into /usr, as the package is, the install adds the system files
# (cmake/InstallSystemFiles.cmake); the maintainer scripts create the servers' user and group and
# the system root, and register the servers.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Device middleware of a self-service banking terminal")
set(CPACK_PACKAGE_DESCRIPTION
  "Device communication server, configuration store, central log server, log viewer, TCP session library, banknote module driver and service tool, with their client libraries, headers and device simulators.")
set(CPACK_PACKAGE_CONTACT "Kova maintainers <maintainers@users.noreply.c-seed-c0354380.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Found by dpkg-shlibdeps among the package's own files rather than in an installed package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, util-linux, procps")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
