# Run at install time (install(SCRIPT)): the units get the servers' folder of the prefix they are
# installed into, wherever that is. Installed into /usr (the package), the units, the sysusers
# and tmpfiles entries also go where systemd reads them, and the log server's configuration
# file, read beside the server, is a link to /etc/kova.
#   in: kova_systemd_sources, kova_libdir, kova_docdir, kova_samples, kova_server_dir
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(CMAKE_INSTALL_FULL_LIBDIR "${CMAKE_INSTALL_PREFIX}/${kova_libdir}")
set(CMAKE_INSTALL_FULL_DOCDIR "${CMAKE_INSTALL_PREFIX}/${kova_docdir}")
set(system_layout OFF)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(system_layout ON)
endif()

foreach(unit kova-linkhost.service kova-linkhost.socket kova-annalist.service kova-annalist.socket)
  set(folders "${kova_samples}/systemd")
  if(system_layout)
    list(APPEND folders lib/systemd/system)
  endif()
  foreach(folder ${folders})
    message(STATUS "Installing: ${dest}/${folder}/${unit}")
    configure_file("${kova_systemd_sources}/${unit}.in" "${dest}/${folder}/${unit}" @ONLY)
  endforeach()
endforeach()

if(system_layout)
  # file(INSTALL) adds DESTDIR itself.
  file(INSTALL "${kova_systemd_sources}/kova.sysusers.conf"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" RENAME kova.conf)
  file(INSTALL "${kova_systemd_sources}/kova.tmpfiles.conf"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/tmpfiles.d" RENAME kova.conf)
  message(STATUS "Installing: ${dest}/${kova_server_dir}/KovaAnnalist.cfg")
  file(CREATE_LINK /etc/kova/KovaAnnalist.cfg "${dest}/${kova_server_dir}/KovaAnnalist.cfg" SYMBOLIC)
endif()
