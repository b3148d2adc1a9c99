# The Debian package zelto-backend: the service and the emulator, the shipped projects and the
# systemd unit that runs the service as its own system user (packaging/ holds the unit, its
# environment file and the maintainer scripts).
#
# It is built with CPack's DEB generator (`./dev.sh package`, i.e. `cpack -G DEB` in the build
# tree): the build is CMake already, CPack needs no more than dpkg-deb and dpkg-shlibdeps, which
# build-essential brings (dpkg-dev), and it packages the tree that CI has just built and tested,
# where debhelper would build everything once more from a clean tree (half an hour on the 2-core
# CI machine). What debhelper would generate is written by hand in packaging/: the maintainer
# scripts (user, unit enablement and start) and the conffiles list.
#
# The install rules use absolute destinations for what must live outside /usr (the unit in
# /lib/systemd/system as Debian bookworm places units, the environment file in /etc/default);
# the rest goes below CPACK_PACKAGING_INSTALL_PREFIX, /usr. Only the two programs are installed:
# the libraries and test programs of the build are not.

set(ZELTO_PACKAGE_NAME zelto-backend)
set(ZELTO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS ZeltoBackendService ZeltoAmpEmulator RUNTIME DESTINATION bin)
install(FILES
          ${CMAKE_SOURCE_DIR}/BackendService/projects/default-project.xml
          ${CMAKE_SOURCE_DIR}/BackendService/projects/network-project.xml
          ${CMAKE_SOURCE_DIR}/BackendService/projects/legacy-project-1.3.xml
        DESTINATION share/${ZELTO_PACKAGE_NAME}/projects)
# The OpenAPI description of both HTTP interfaces, for client developers and their tools.
install(FILES ${CMAKE_SOURCE_DIR}/BackendService/openapi/openapi.yaml
        DESTINATION share/${ZELTO_PACKAGE_NAME})
install(FILES ${ZELTO_PACKAGING_DIR}/zelto-backend.service DESTINATION /lib/systemd/system)
install(FILES ${ZELTO_PACKAGING_DIR}/zelto-backend.default DESTINATION /etc/default
        RENAME ${ZELTO_PACKAGE_NAME})
install(FILES ${ZELTO_PACKAGING_DIR}/copyright ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/${ZELTO_PACKAGE_NAME})

# The package version from the build's version text v<major>.<minor>.<patch>-<commits>-g<hash>
# (cmake/Version.cmake): <major>.<minor>.<patch>+<commits>.g<hash>, so that a build of a later
# commit (more commits since the tag) sorts higher for dpkg, and a new tag higher still.
if(NOT ZELTO_VERSION MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)-([0-9]+)-g([0-9a-f]+)$")
  message(FATAL_ERROR "Package: version text '${ZELTO_VERSION}' is not v<x.y.z>-<n>-g<hash>")
endif()
set(ZELTO_PACKAGE_VERSION "${CMAKE_MATCH_1}+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")

set(ZELTO_PACKAGE_MAINTAINER
    "Zelto backend maintainers <maintainers@users.noreply.c-seed-93777d68.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZELTO_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ZELTO_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelto")
set(CPACK_PACKAGE_CONTACT "${ZELTO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Backend service of the Zelto amplifier control application")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package lands in the build tree: build/zelto-backend_<version>_<arch>.deb.
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME ${ZELTO_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${ZELTO_PACKAGE_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELTO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives the libraries' packages (Boost, libstdc++, libc); adduser is for the
# maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# The summary above is the Description's first line; this is the long text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The service serves the application's user interface over HTTP: a generic
device interface under /api (devices, their AES70/OCA object trees, events,
projects) and the application's own interface under /bral, with
Server-Sent-Event streams. Amplifiers are simulated or reached over OCP.1
(AES70 over TCP).
.
The package runs the service as the system user zelto-backend with the
systemd unit zelto-backend.service, on 127.0.0.1:8080 by default (settings in
/etc/default/zelto-backend, logs in /var/lib/zelto-backend/.Brem/logs). It
also brings ZeltoAmpEmulator, which runs simulated amplifiers as AES70
devices.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ZELTO_PACKAGING_DIR}/conffiles
    ${ZELTO_PACKAGING_DIR}/postinst
    ${ZELTO_PACKAGING_DIR}/prerm
    ${ZELTO_PACKAGING_DIR}/postrm)
# Maintainer scripts 0755, conffiles 0644, whatever the work tree's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
