# SPDX-License-Identifier: Apache-2.0
# The CMake package and the pkg-config file of an installed TELKODALib. Both name their files
# relative to their own location, so a prefix still works after it has been moved.
include(CMakePackageConfigHelpers)

install(EXPORT TELKODALibTargets NAMESPACE TELKODALib:: FILE TELKODALibTargets.cmake
  DESTINATION ${TELKODA_INSTALL_CMAKEDIR} COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TELKODALibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/TELKODALibConfig.cmake
  INSTALL_DESTINATION ${TELKODA_INSTALL_CMAKEDIR} NO_SET_AND_CHECK_MACRO)
# A request for 1.0 is met by any 1.x at or above it, never by another major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TELKODALibConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TELKODALibConfig.cmake
              ${PROJECT_BINARY_DIR}/package/TELKODALibConfigVersion.cmake
  DESTINATION ${TELKODA_INSTALL_CMAKEDIR} COMPONENT Development)

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH _telkoda_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" _telkoda_pc_to_prefix "${_telkoda_pc_to_prefix}")
set(TELKODA_PC_PREFIX "\${pcfiledir}/${_telkoda_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/telkodalib.pc.in ${PROJECT_BINARY_DIR}/package/telkodalib.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/telkodalib.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The licence goes with every install and package. Linux: a copyright file in Debian's
# machine-readable form for each package's documentation folder (the .deb files' own
# /usr/share/doc/<package>/copyright), with the whole licence text in it, so that an install
# anywhere carries it too. Windows: the licence text as it is, beside the documentation.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/telkodalib COMPONENT Runtime)
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _telkoda_licence)
  # The licence text as a field's continuation lines: each line indented by one space, an empty
  # line written as " .".
  string(REGEX REPLACE "[ \t\r]*\n" "\n" _telkoda_licence "${_telkoda_licence}")
  string(REGEX REPLACE "^\n+" "" _telkoda_licence "${_telkoda_licence}")
  string(REGEX REPLACE "\n+$" "" _telkoda_licence "${_telkoda_licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" _telkoda_licence "${_telkoda_licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" _telkoda_licence "${_telkoda_licence}")
  string(REPLACE "\n" "\n " _telkoda_licence " ${_telkoda_licence}")
  set(TELKODA_LICENCE_TEXT "${_telkoda_licence}")
  set(_telkoda_contact "TELKODALib maintainers <maintainers@users.noreply.c-seed-39630ffa.example>")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/package/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: TELKODALib
Upstream-Contact: @_telkoda_contact@

Files: *
Copyright: 2026-2027 TELKODALib maintainers
License: Apache-2.0

License: Apache-2.0
@TELKODA_LICENCE_TEXT@
")
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/telkodalib COMPONENT Runtime)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/telkodalib-dev COMPONENT Development)
endif()
