# The Debian packages (scripts/package builds them into dist/): the install components gathered
# into four packages, each pulling in what it runs on.
#   lockgate         the gateway as a service: /usr/bin/lockgate and its records tool
#                    /usr/bin/lockgate-records, the lockgate.service unit, the record store's
#                    schema and the templates of the site's files (made once in
#                    /var/lib/lockgate by its set-up)
#   frontdesk-libs   libtessera.so.1, libdactyl.so.1, libLockCore.so.1, libProxUsb.so.1
#   frontdesk-dev    their headers (/usr/include/<name>/), .so links and pkg-config files
#   frontdesk-tools  the PMS client, the device simulators and the technicians' tools

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME frontdesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Front desk system maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Runtime dependencies come from the programs' and libraries' own links (dpkg-shlibdeps); the
# project's libraries are found in the build tree and depended on by name below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description's first line is the package's summary.
set(CPACK_DEBIAN_LOCKGATE_DESCRIPTION "Door-lock gateway between a hotel PMS and the card encoder
Serves the PMS's IssueCard, ReadCard and EraseCard requests on TCP and writes the guest cards on
the lock card encoder through libLockCore, as the systemd service lockgate.service;
lockgate-records searches the cards it issued.")
set(CPACK_DEBIAN_LIBS_DESCRIPTION "Lock card, fingerprint card and guest card libraries
libtessera drives the MIFARE Classic lock card encoder, libdactyl the fingerprint card reader
(with a software fingerprint matcher), libLockCore writes the hotel's guest cards on libtessera,
and libProxUsb is the encoder's USB channel.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Headers and pkg-config files of the front desk libraries
For programs built on libtessera, libdactyl, libLockCore and libProxUsb:
pkg-config tessera, dactyl, lockcore and proxusb.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "PMS client, device simulators and technicians' tools
pms-client sends door-lock requests to the gateway; encoder-sim and reader-sim simulate the card
encoder and the fingerprint card reader on a pseudo-terminal; tessera-tool, fp-tool and
fp-templategen are front ends to the libraries.")

set(libs "frontdesk-libs (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LOCKGATE_PACKAGE_NAME lockgate)
set(CPACK_DEBIAN_LOCKGATE_PACKAGE_SECTION net)
# Its set-up makes the service's user and the record store.
set(CPACK_DEBIAN_LOCKGATE_PACKAGE_DEPENDS "${libs}, adduser, sqlite3")
# The gateway's window and messages are Chinese, also when drawn off screen, Qt's own buttons
# and message boxes included.
set(CPACK_DEBIAN_LOCKGATE_PACKAGE_RECOMMENDS "fonts-noto-cjk, qt6-translations-l10n")
set(package_scripts ${PROJECT_BINARY_DIR}/lockgate/package)
set(CPACK_DEBIAN_LOCKGATE_PACKAGE_CONTROL_EXTRA
    ${package_scripts}/postinst ${PROJECT_SOURCE_DIR}/lockgate/package/prerm
    ${PROJECT_SOURCE_DIR}/lockgate/package/postrm)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${libs}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${libs}")

include(CPack)

foreach(group lockgate libs dev tools)
  cpack_add_component_group(${group})
endforeach()

# Every install component belongs to one package; one left out would be lost from them all.
get_cmake_property(components COMPONENTS)
foreach(component IN LISTS components)
  if(TARGET ${component})
    get_target_property(type ${component} TYPE)
  else()
    set(type "")
  endif()
  if(component STREQUAL "lockgate" OR component STREQUAL "lockgate-records")
    set(group lockgate)
  elseif(component MATCHES "-dev$")
    set(group dev)
  elseif(type STREQUAL "SHARED_LIBRARY")
    set(group libs)
  elseif(type STREQUAL "EXECUTABLE")
    set(group tools)
  else()
    message(FATAL_ERROR "No package takes the install component ${component}")
  endif()
  cpack_add_component(${component} GROUP ${group})
endforeach()
