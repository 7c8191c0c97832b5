# Cross-compiles for 32-bit ARM Linux devices (armhf).  See DebianCross.cmake
# for a device SDK's sysroot and compilers.

set(BOXFILL_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)

# Every target with 64-bit file offsets and inode numbers, and 64-bit time:
# without them stat fails with EOVERFLOW on a file system with 64-bit inode
# numbers, files over 2 GiB cannot be opened, and times end in 2038.  The
# six calls of libzdtm.so.1 take no off_t or time_t, so its interface is the
# same either way.
#
# GCC notes on every std::vector of a struct passed by value that its
# parameter passing changed in GCC 7.1; code built with one compiler cannot
# meet that change.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")

include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
