// The CRC-32 of the box format (see crc32.h), from libdeflate or zlib.
//
// Which is faster depends on the CPU, so the choice is made by what each
// costs there, counted in instructions a byte: libdeflate folds with the
// carry-less multiply on x86 and the CRC32 instructions on ARMv8 (0.85 a
// byte in 32-bit code, against zlib's 4.17), but on an ARMv7 without them
// its table fallback (4.39) is slower than zlib's tables.  A 32-bit ARM
// build links both and asks the kernel's hardware capabilities once.

#include "crc32.h"

#ifdef ZDTM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if !defined(ZDTM_HAVE_LIBDEFLATE) || defined(ZDTM_CRC_BY_HWCAP)
#include <zlib.h>
#endif
#ifdef ZDTM_CRC_BY_HWCAP
#include <sys/auxv.h>
#endif

namespace zdtm {

namespace {

#if !defined(ZDTM_HAVE_LIBDEFLATE) || defined(ZDTM_CRC_BY_HWCAP)
uint32_t ZlibCrc32(uint32_t start, const void *data, size_t size) {
  uLong crc = start;
  const Bytef *bytes = static_cast<const Bytef *>(data);
  // crc32 takes its length as a uInt; feed large buffers in pieces.
  while (size > 0) {
    uInt piece = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}
#endif

#ifdef ZDTM_CRC_BY_HWCAP
// The kernel's bit for the CRC32 instructions in 32-bit code.
constexpr unsigned long kHwcap2Crc32 = 1 << 4;

bool HasCrcInstructions() {
  static const bool has = (getauxval(AT_HWCAP2) & kHwcap2Crc32) != 0;
  return has;
}
#endif

}  // namespace

uint32_t Crc32Update(uint32_t crc, const void *data, size_t size) {
  if (size == 0) return crc;
#ifdef ZDTM_HAVE_LIBDEFLATE
#ifdef ZDTM_CRC_BY_HWCAP
  if (!HasCrcInstructions()) return ZlibCrc32(crc, data, size);
#endif
  return libdeflate_crc32(crc, data, size);
#else
  return ZlibCrc32(crc, data, size);
#endif
}

uint32_t Crc32(const void *data, size_t size) { return Crc32Update(0, data, size); }

}  // namespace zdtm
