// The project's one reading of UTF-8: what a well-formed sequence is (no
// overlong forms, no surrogates, nothing past U+10FFFF), for the converter's
// check of its input and for the tools that show or export text.

#ifndef BOXFILL_UTF8_H_
#define BOXFILL_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the well-formed UTF-8 sequence of two to four bytes that
// begins bytes (size bytes of it can be read), with its code point in
// *code_point; 0 for anything else, a single ASCII byte included.
size_t DecodeUtf8(const char *bytes, size_t size, uint32_t *code_point);

inline size_t DecodeUtf8(const std::string &text, size_t i, uint32_t *code_point) {
  return DecodeUtf8(text.data() + i, text.size() - i, code_point);
}

// A check of bytes that arrive piece after piece, as a file is read: a
// sequence may be cut between two pieces.
struct Utf8Scan {
  unsigned char pending[3];  // the start of a sequence cut at a piece's end
  size_t pending_size = 0;
  long long offset = 0;            // the offset of the next byte to come
  long long invalid = -1;          // the offset of the first byte that is not well-formed UTF-8
  unsigned char invalid_byte = 0;  // and that byte
};

// Checks the next size bytes.  Once a byte has been found invalid, the rest
// is only counted.
void ScanUtf8(Utf8Scan *scan, const char *bytes, size_t size);
// The end of the bytes: a sequence still cut there is invalid.
void EndUtf8Scan(Utf8Scan *scan);

#endif  // BOXFILL_UTF8_H_
