# SPDX-License-Identifier: Apache-2.0
# Packages of an installed TELKODALib, made by cpack in a build folder:
#   Linux:   telkodalib-<version>-Linux-x86_64.tar.gz (everything, relocatable) and two .deb
#            files: telkodalib (the libraries and telkoda) and telkodalib-dev (headers, the
#            development links, the CMake package and the pkg-config file)
#   Windows: telkodalib-<version>-win64.zip (DLLs, import libraries, headers, CMake package,
#            pkg-config file, telkoda.exe)
# Only the Runtime and Development components go in: no test program, fuzzer or benchmark.
set(CPACK_PACKAGE_NAME telkodalib)
set(CPACK_PACKAGE_VENDOR "TELKODALib maintainers")
set(CPACK_PACKAGE_CONTACT "TELKODALib maintainers <maintainers@users.noreply.c-seed-39630ffa.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Host services, BMP raster module and crypt service for a drawing platform")
set(CPACK_PACKAGE_DESCRIPTION
    "TELKODALib plugs into a drawing platform: host services with a console progress meter, a\n"
    "raster module that reads and writes BMP, and a crypt service (password keys, encryption,\n"
    "detached PKCS #7 signing and verification). With the platform and Win32 stand-ins it runs\n"
    "on its own, and the telkoda program offers its jobs on the command line.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})

# Debian: installed under /usr; the run-time dependencies come from dpkg-shlibdeps, and the
# library package records its own shared libraries for packages built against it.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME telkodalib)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME telkodalib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "telkodalib (= ${CPACK_PACKAGE_VERSION})")

include(CPack)
cpack_add_component(Runtime DISPLAY_NAME "Libraries and telkoda"
  DESCRIPTION "The shared libraries (product, platform stand-in, Win32 stand-in) and telkoda")
cpack_add_component(Development DISPLAY_NAME "Development files" DEPENDS Runtime
  DESCRIPTION "Headers, development links, CMake package and pkg-config file")
