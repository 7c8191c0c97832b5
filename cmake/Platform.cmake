# What the build takes from the Debian system it targets, before anything
# is built or installed:
#   BOXFILL_DEB_ARCH       the Debian architecture of the compiler's target
#                          (amd64, armhf, arm64), for dpkg-buildflags;
#   CMAKE_INSTALL_LIBDIR   lib/<triplet>, Debian's multiarch directory, so
#                          that one machine holds the library and its
#                          pkg-config file for several architectures;
#   BOXFILL_DEBIAN_FLAGS   when ON (the default where dpkg-buildflags is
#                          found and the build is not sanitized), Debian's
#                          hardening build flags from dpkg-buildflags
#                          (fortify, stack protector, stack clash
#                          protection, RELRO, BIND_NOW; PIE is GCC's
#                          default) on every target.
# The build type still chooses optimisation and debug information.

# On by default where dpkg-buildflags is at hand and the build is not
# sanitized, so that any build's packages are hardened as Debian's are.
find_program(BOXFILL_DPKG_BUILDFLAGS dpkg-buildflags)
if(BOXFILL_DPKG_BUILDFLAGS AND NOT BOXFILL_SANITIZE AND NOT BOXFILL_TSAN)
  set(boxfill_debian_flags_default ON)
else()
  set(boxfill_debian_flags_default OFF)
endif()
option(BOXFILL_DEBIAN_FLAGS "Build with Debian's hardening flags (dpkg-buildflags)"
       ${boxfill_debian_flags_default})

execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                OUTPUT_VARIABLE boxfill_target OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_ARCH -t ${boxfill_target}
                OUTPUT_VARIABLE BOXFILL_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)

# GNUInstallDirs gives lib/<triplet> only for the prefix /usr; the
# multiarch directory is right under any prefix (the dynamic loader of a
# Debian system searches /usr/local/lib/<triplet> too).  A LIBDIR given on
# the command line is kept, and left to GNUInstallDirs: given without a type
# (as dh_auto_configure gives it), a CACHE PATH set here would make it
# absolute, under the build directory.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
      "Object code libraries (LIBDIR)")
endif()

if(BOXFILL_DEBIAN_FLAGS)
  if(NOT BOXFILL_DEB_ARCH)
    message(FATAL_ERROR "BOXFILL_DEBIAN_FLAGS needs dpkg-architecture (dpkg-dev) "
                        "and a target it knows")
  endif()
  if(BOXFILL_SANITIZE OR BOXFILL_TSAN)
    message(FATAL_ERROR "BOXFILL_DEBIAN_FLAGS and a sanitizer do not go together")
  endif()
  # dpkg-buildflags as a package build for the target architecture gets it.
  function(boxfill_debian_flags kind out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${BOXFILL_DEB_ARCH}
              DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    # Optimisation and debug information are the build type's; the source
    # path map is for reproducible package builds, and would only hide the
    # sources from a debugger here.
    list(FILTER flags EXCLUDE REGEX "^-(O[0-9s]?|g[0-9]?|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  boxfill_debian_flags(CPPFLAGS cppflags)
  boxfill_debian_flags(CXXFLAGS cxxflags)
  boxfill_debian_flags(LDFLAGS ldflags)
  add_compile_options(${cppflags} ${cxxflags})
  add_link_options(${ldflags})
  message(STATUS "Debian build flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
