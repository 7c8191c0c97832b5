#include "utf8.h"

#include <cstring>

namespace {

// How many bytes the sequence that lead begins takes, or 0 for a byte that
// begins none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether all size bytes are continuation bytes: a cut sequence may still
// complete.
bool AllContinuations(const unsigned char *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (!IsContinuation(bytes[i])) return false;
  return true;
}

// The decoder itself, inline so that the scan of a whole file does not
// make a call for each character.
inline size_t Decode(const char *bytes, size_t size, uint32_t *code_point) {
  const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
  if (size == 0) return 0;
  size_t length = SequenceLength(text[0]);
  if (length == 0 || length > size) return 0;
  uint32_t c = text[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(text[k])) return 0;
    c = (c << 6) | (text[k] & 0x3F);
  }
  if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000)) return 0;  // overlong
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  *code_point = c;
  return length;
}

// The length of the well-formed sequence that begins bytes, when it lies
// whole among the size bytes; 0 otherwise, for Decode to say why.  The
// second byte's range rules out overlong forms, surrogates and what lies
// past U+10FFFF, as Decode's checks of the code point do.
inline size_t WholeSequenceLength(const unsigned char *bytes, size_t size) {
  unsigned char lead = bytes[0];
  if (lead >= 0xC2 && lead <= 0xDF) return size >= 2 && IsContinuation(bytes[1]) ? 2 : 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead == 0xE0 || lead == 0xF0) low = lead == 0xE0 ? 0xA0 : 0x90;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF4) high = 0x8F;
  if (lead >= 0xE0 && lead <= 0xEF)
    return size >= 3 && bytes[1] >= low && bytes[1] <= high && IsContinuation(bytes[2]) ? 3 : 0;
  if (lead >= 0xF0 && lead <= 0xF4)
    return size >= 4 && bytes[1] >= low && bytes[1] <= high && IsContinuation(bytes[2]) &&
                   IsContinuation(bytes[3])
               ? 4
               : 0;
  return 0;
}

}  // namespace

size_t DecodeUtf8(const char *bytes, size_t size, uint32_t *code_point) {
  return Decode(bytes, size, code_point);
}

void ScanUtf8(Utf8Scan *scan, const char *bytes, size_t size) {
  const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
  const long long start = scan->offset;
  scan->offset += static_cast<long long>(size);
  if (scan->invalid >= 0) return;
  size_t i = 0;
  uint32_t c = 0;
  if (scan->pending_size > 0) {
    // The sequence cut at the last piece's end, completed from this one.
    const long long lead_offset = start - static_cast<long long>(scan->pending_size);
    char joined[4];
    std::memcpy(joined, scan->pending, scan->pending_size);
    size_t length = SequenceLength(scan->pending[0]);
    size_t taken = length - scan->pending_size;
    if (taken > size) taken = size;
    if (!AllContinuations(text, taken)) {
      scan->invalid = lead_offset;
      scan->invalid_byte = scan->pending[0];
      return;
    }
    if (scan->pending_size + taken < length) {
      std::memcpy(scan->pending + scan->pending_size, text, taken);
      scan->pending_size += taken;
      return;
    }
    std::memcpy(joined + scan->pending_size, text, taken);
    scan->pending_size = 0;
    if (Decode(joined, length, &c) == 0) {
      scan->invalid = lead_offset;
      scan->invalid_byte = scan->pending[0];
      return;
    }
    i = taken;
  }
  while (i < size) {
    // ASCII eight bytes at a time: most of a file is.
    uint64_t word;
    while (i + 8 <= size && (std::memcpy(&word, text + i, 8), (word & 0x8080808080808080u) == 0))
      i += 8;
    if (i == size) break;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Past the ASCII bytes before the word's first other byte, at once.
    if (i + 8 <= size) i += static_cast<size_t>(__builtin_ctzll(word & 0x8080808080808080u)) / 8;
#endif
    if (text[i] < 0x80) {
      ++i;
      continue;
    }
    size_t whole = WholeSequenceLength(text + i, size - i);
    if (whole != 0) {
      i += whole;
      continue;
    }
    size_t length = SequenceLength(text[i]);
    if (length != 0 && length > size - i && AllContinuations(text + i + 1, size - i - 1)) {
      std::memcpy(scan->pending, text + i, size - i);
      scan->pending_size = size - i;
      return;
    }
    length = Decode(bytes + i, size - i, &c);
    if (length == 0) {
      scan->invalid = start + static_cast<long long>(i);
      scan->invalid_byte = text[i];
      return;
    }
    i += length;
  }
}

void EndUtf8Scan(Utf8Scan *scan) {
  if (scan->invalid < 0 && scan->pending_size > 0) {
    scan->invalid = scan->offset - static_cast<long long>(scan->pending_size);
    scan->invalid_byte = scan->pending[0];
  }
  scan->pending_size = 0;
}
