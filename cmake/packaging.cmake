# Installation and Debian packages. Two components: "veltrum" (the commands and their manual
# pages, the default component of every install() line that names none) and "dev" (the codec as
# a static library with its headers, a CMake package and a pkg-config file).

# A plain libosc.a in a shared lib/ directory would claim too generic a name.
set_target_properties(osc PROPERTIES OUTPUT_NAME veltrum-osc)

if(TARGET veltrum-send)
  install(TARGETS veltrum-send RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT veltrum)
endif()

# Windows has no manual pages: its users get a README of their own, plain text with the
# commands as PowerShell and Command Prompt take them, and the licence, under names Windows opens.
if(WIN32)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/README.windows.txt" DESTINATION . RENAME README.txt
          COMPONENT veltrum)
  install(FILES "${VELTRUM_LICENSE_FILE}" DESTINATION . RENAME LICENSE.txt COMPONENT veltrum)
else()
  # Each Debian package carries the licence where Debian looks for it.
  # Debian's copyright format: the text indented by one space, an empty line as " .".
  file(READ "${VELTRUM_LICENSE_FILE}" license_text)
  string(STRIP "${license_text}" license_text)
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n([^\n])" "\n \\1" license_text "${license_text}")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/debian-copyright.in"
                 "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/debian/copyright"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrum COMPONENT veltrum)
  install(FILES "${PROJECT_BINARY_DIR}/debian/copyright"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veltrum-dev COMPONENT dev)
endif()

# Manual pages, compressed as Debian expects them when gzip is at hand.
find_program(VELTRUM_GZIP gzip)
foreach(page veltrum veltrum-send)
  if(WIN32)
    break()
  endif()
  set(source "${PROJECT_SOURCE_DIR}/man/${page}.1")
  if(NOT EXISTS "${source}")
    continue()
  endif()
  if(VELTRUM_GZIP)
    set(copy "${PROJECT_BINARY_DIR}/man/${page}.1")
    add_custom_command(
      OUTPUT "${copy}.gz"
      COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${copy}"
      COMMAND ${VELTRUM_GZIP} -9nf "${copy}"
      DEPENDS "${source}"
      COMMENT "Compressing man/${page}.1"
      VERBATIM)
    add_custom_target(${page}_man ALL DEPENDS "${copy}.gz")
    install(FILES "${copy}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT veltrum)
  else()
    install(FILES "${source}" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT veltrum)
  endif()
endforeach()

# The codec: find_package(veltrum) gives veltrum::osc.
set(VELTRUM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/veltrum)
install(TARGETS osc EXPORT veltrumTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/osc/include/osc"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.h")
install(EXPORT veltrumTargets NAMESPACE veltrum:: DESTINATION ${VELTRUM_CMAKE_DIR}
        COMPONENT dev)

include(CMakePackageConfigHelpers)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/veltrumConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/veltrumConfig.cmake"
                              INSTALL_DESTINATION ${VELTRUM_CMAKE_DIR})
# Before 1.0 a minor release may break the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/veltrumConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/veltrumConfig.cmake"
              "${PROJECT_BINARY_DIR}/veltrumConfigVersion.cmake"
        DESTINATION ${VELTRUM_CMAKE_DIR} COMPONENT dev)

# The .pc finds its prefix from its own place, so the same file serves any install prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "veltrum-osc.pc needs relative CMAKE_INSTALL_LIBDIR and INCLUDEDIR")
endif()
file(RELATIVE_PATH VELTRUM_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" VELTRUM_PC_TO_PREFIX "${VELTRUM_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/veltrum-osc.pc.in"
               "${PROJECT_BINARY_DIR}/veltrum-osc.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/veltrum-osc.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

if(NOT CMAKE_PROJECT_NAME STREQUAL PROJECT_NAME)
  return()
endif()

set(VELTRUM_MAINTAINER "veltrum developers <noreply@veltrum.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

# For Windows a ZIP of the commands and the README, no installer: unpack it and run veltrum.exe.
if(WIN32)
  set(CPACK_PACKAGE_NAME veltrum)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "veltrum developers")
  set(CPACK_RESOURCE_FILE_LICENSE "${VELTRUM_LICENSE_FILE}")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL veltrum)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME veltrum-${PROJECT_VERSION}-windows-x86_64)
  include(CPack)
  return()
endif()

set(CPACK_PACKAGE_NAME veltrum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "veltrum developers")
set(CPACK_RESOURCE_FILE_LICENSE "${VELTRUM_LICENSE_FILE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL veltrum dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELTRUM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_VELTRUM_PACKAGE_NAME veltrum)
set(CPACK_DEBIAN_VELTRUM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_VELTRUM_DESCRIPTION
    "receive OSC messages via UDP or TCP
veltrum listens for Open Sound Control 1.0 packets, as UDP datagrams or as
SLIP-framed TCP streams, and prints every message it receives as one line
of compact JSON on standard output.")
find_program(VELTRUM_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELTRUM_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_VELTRUM_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_VELTRUM_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libpcap0.8")
endif()

set(CPACK_DEBIAN_DEV_PACKAGE_NAME veltrum-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The static codec has its JSON reader (header-only RapidJSON) compiled in and no public header
# includes it, so its users need only the C++ library.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "OSC 1.0 codec of veltrum (static library and headers)
The packet model, decoder, encoder and JSON form that veltrum is built on,
as a static C++20 library with its headers, a CMake package (target
veltrum::osc) and the pkg-config file veltrum-osc.pc.")

include(CPack)
