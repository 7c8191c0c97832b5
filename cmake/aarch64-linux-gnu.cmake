# Cross-compiles for 64-bit ARM Linux devices (arm64).  See DebianCross.cmake
# for a device SDK's sysroot and compilers.  off_t and time_t are 64 bits
# wide here already.

set(BOXFILL_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
