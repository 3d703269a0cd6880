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
