# The body of the cross toolchain files: set BOXFILL_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR, then include this.
#
# With no sysroot, the target's libraries come from Debian's multiarch
# packages (libmxml-dev:armhf and the like).  For a device SDK, pass its
# sysroot:  -DCMAKE_SYSROOT=/path/to/sysroot, and, where the compilers are
# named otherwise, -DBOXFILL_CROSS_PREFIX=/path/to/bin/<triplet>-.

set(CMAKE_SYSTEM_NAME Linux)

set(BOXFILL_CROSS_PREFIX "${BOXFILL_TRIPLET}-" CACHE STRING
    "Prefix of the cross compilers' names")
set(CMAKE_C_COMPILER "${BOXFILL_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${BOXFILL_CROSS_PREFIX}g++")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/lib/${BOXFILL_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  set(_boxfill_qemu_prefix "${CMAKE_SYSROOT}")
else()
  set(ENV{PKG_CONFIG_LIBDIR}
      "/usr/lib/${BOXFILL_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
  # The target's C library as Debian's multiarch package installs it (the
  # one the tests' programs load their other libraries beside), not the
  # cross compiler's copy under /usr/TRIPLET: under qemu-arm 7.2 that older
  # copy crashes every program that starts a thread.
  set(_boxfill_qemu_prefix "/")
endif()

# Tests run the target's binaries under user-mode emulation.
find_program(BOXFILL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(BOXFILL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${BOXFILL_QEMU};-L;${_boxfill_qemu_prefix}")
endif()
