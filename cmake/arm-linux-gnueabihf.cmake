# Cross-compiles for 32-bit ARM Linux devices (armhf).
#
# With no sysroot, the target's libraries come from Debian's multiarch
# packages (libmxml-dev:armhf and the like).  For a device SDK, pass its
# sysroot:  -DCMAKE_SYSROOT=/path/to/sysroot, and, where the compilers are
# named otherwise, -DBOXFILL_CROSS_PREFIX=/path/to/bin/arm-linux-gnueabihf-.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(BOXFILL_CROSS_PREFIX "arm-linux-gnueabihf-" CACHE STRING
    "Prefix of the cross compilers' names")
set(CMAKE_C_COMPILER "${BOXFILL_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${BOXFILL_CROSS_PREFIX}g++")

# GCC notes on every std::vector of a struct passed by value that its
# parameter passing changed in GCC 7.1; code built with one compiler cannot
# meet that change.
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  set(_boxfill_qemu_prefix "${CMAKE_SYSROOT}")
else()
  set(ENV{PKG_CONFIG_LIBDIR}
      "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
  set(_boxfill_qemu_prefix "/usr/arm-linux-gnueabihf")
endif()

# Tests run the ARM binaries under user-mode emulation.
find_program(BOXFILL_QEMU qemu-arm)
if(BOXFILL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${BOXFILL_QEMU};-L;${_boxfill_qemu_prefix}")
endif()
