// The checksum of every checked part of a box file: CRC-32 with the
// reflected polynomial 0xEDB88320, the register started and finished
// complemented, so the same values as zlib's crc32 (and the same as every
// box already written).  Where the build found libdeflate, its folded CRC
// is used: it folds the buffer with what the CPU offers, chosen at run time
// (carry-less multiply on x86; on ARMv8 the CRC32 instructions, which
// 32-bit code has too), several times zlib's speed; else zlib's crc32.  On
// 32-bit ARM without the CRC32 instructions (ARMv7) zlib's tables are
// used, being faster there than libdeflate's.

#ifndef ZDTM_CRC32_H_
#define ZDTM_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace zdtm {

// The CRC-32 of size bytes at data.
uint32_t Crc32(const void *data, size_t size);
// The CRC-32 of what crc covered followed by size bytes at data: a CRC
// taken in pieces, from Crc32Update(0, nullptr, 0) (which is 0).
uint32_t Crc32Update(uint32_t crc, const void *data, size_t size);

}  // namespace zdtm

#endif  // ZDTM_CRC32_H_
