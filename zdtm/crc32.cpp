#include "crc32.h"

#ifdef ZDTM_HAVE_LIBDEFLATE
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace zdtm {

#ifdef ZDTM_HAVE_LIBDEFLATE

uint32_t Crc32(const void *data, size_t size) { return libdeflate_crc32(0, data, size); }

#else

uint32_t Crc32(const void *data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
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

}  // namespace zdtm
