#include "crc32.h"

#ifdef ZDTM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace zdtm {

#ifdef ZDTM_HAVE_LIBDEFLATE

uint32_t Crc32Update(uint32_t crc, const void *data, size_t size) {
  return size == 0 ? crc : libdeflate_crc32(crc, data, size);
}

#else

uint32_t Crc32Update(uint32_t start, const void *data, size_t size) {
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

uint32_t Crc32(const void *data, size_t size) { return Crc32Update(0, data, size); }

}  // namespace zdtm
