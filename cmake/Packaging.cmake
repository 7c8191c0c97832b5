# Debian packages, one per install component (see Install.cmake), made by
# `cpack` in the build directory:
#   boxfill          the runtime component: boxfill, boxrm, boxcheck;
#   libzdtm1         the library component, the stand-in libzdtm.so.1
#                    (Multi-Arch: same), which provides libzdtm1-provider;
#   boxfill-standin  the standin component: boxdump;
#   libzdtm-dev      the dev component (Multi-Arch: same);
# for the architecture the build's compiler targets, with the dependencies
# dpkg-shlibdeps finds and the binaries stripped.  DebianFinish.cmake
# gives them what CPack cannot: the Multi-Arch field, and no maintainer
# scripts (the library's ldconfig runs by trigger).

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime)
if(BOXFILL_CARD_LIBRARY STREQUAL "stand-in")
  list(APPEND CPACK_COMPONENTS_ALL library standin dev)
endif()
set(CPACK_PACKAGE_NAME boxfill)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The boxfill developers")
set(CPACK_PACKAGE_CONTACT "The boxfill developers <boxfill@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianFinish.cmake)
set(CPACK_BOXFILL_MULTIARCH_SAME libzdtm1 libzdtm-dev)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from dpkg-shlibdeps, unless configured otherwise (a device
# SDK's sysroot holds no Debian package information).
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The libzdtm.so.1 that boxfill links is the device's own or the stand-in:
# dpkg-shlibdeps is told where it lies, and names no package for it (the
# runtime package recommends the virtual package instead).
if(BOXFILL_CARD_LIBRARY STREQUAL "stand-in")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/zdtm)
else()
  get_filename_component(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
                         ${BOXFILL_ZDTM_LIBRARY} DIRECTORY)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The Debian architecture of the compiler's target (Platform.cmake).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BOXFILL_DEB_ARCH})

set(CPACK_DEBIAN_PACKAGE_SOURCE boxfill)
# The library's shlibs file, and ldconfig run by trigger after installing.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)

foreach(component runtime library standin dev)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${BOXFILL_PACKAGE_${component}})
endforeach()
# Whatever gives a machine its libzdtm.so.1 provides libzdtm1-provider: the
# stand-in here, a device image's own package there.  boxfill only
# recommends it, since a device may have the library without a package.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_PROVIDES libzdtm1-provider)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS libzdtm1-provider)
# boxdump shows the stand-in's boxes, and the dev package's link and CMake
# package point into the stand-in library.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_STANDIN_DEPENDS library)
set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_STANDIN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)

# Descriptions: a synopsis, then the long text, lines under 80 columns.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "import XML records as cards of a DTM card box
boxfill stores every record element of an XML data file as a new card of a
DTM box, the card store of ARM Linux devices, through the card-box library
libzdtm.so.1.  boxrm removes cards from a box.")
if(TARGET boxcheck)
  string(APPEND CPACK_DEBIAN_RUNTIME_DESCRIPTION " boxcheck checks an import
before it runs.")
endif()
string(APPEND CPACK_DEBIAN_RUNTIME_DESCRIPTION "
The library is not in this package: a device has its own, and the package
libzdtm1 provides one for other machines.
boxfill is free software under the MIT licence.")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "stand-in DTM card-box library
The boxfill project's own libzdtm.so.1: the six calls of the card-box library
over a box kept in a file, for machines that have no card-box library of
their own.  Do not install it on a device that has one: the device's box
format is another.
Free software under the MIT licence.")
set(CPACK_DEBIAN_STANDIN_DESCRIPTION "show the boxes of the stand-in DTM card-box library
boxdump shows what a box of the stand-in libzdtm.so.1 holds, card by card,
or exports it back to XML.
Free software under the MIT licence.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for the stand-in DTM card-box library
The headers zdtm.h and zdtm_reader.h (the stand-in's reader), the link
libzdtm.so, the pkg-config file zdtm.pc and the CMake package zdtm
(find_package(zdtm) gives the target zdtm::zdtm), for programs built
against the card-box library.
Free software under the MIT licence.")

include(CPack)
