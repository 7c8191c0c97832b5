// The UTF-8 scan over a file's pieces: the first invalid byte is the same
// wherever the pieces are cut.

#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

long long ScanInPieces(const std::string &bytes, size_t cut_every) {
  Utf8Scan scan;
  for (size_t at = 0; at < bytes.size(); at += cut_every)
    ScanUtf8(&scan, bytes.data() + at, std::min(cut_every, bytes.size() - at));
  EndUtf8Scan(&scan);
  return scan.invalid;
}

TEST(Utf8Test, FirstInvalidByteWhereverThePiecesAreCut) {
  const struct {
    std::string bytes;
    long long invalid;
  } cases[] = {
      {"plain ASCII, more than eight bytes of it", -1},
      {"Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", -1},
      {"Andr\xe9\" B=\"x\"", 4},     // a Latin-1 lead byte before the quote
      {"0123456789\x80", 10},        // stray continuation
      {"ab\xc0\xaf", 2},             // overlong
      {"\xe0\x9f\xbf", 0},           // overlong, three bytes
      {"ab\xed\xa0\x80", 2},         // surrogate
      {"ab\xed\xbf\xbf", 2},         // surrogate, the last
      {"a\xf4\x90\x80\x80", 1},      // past U+10FFFF
      {"abc\xf5\x80\x80\x80", 3},    // no such lead byte
      {"abcdefgh\xe6\x9d", 8},       // cut short at the end
      {"\xe6\x9d\xb1\xe6z\xb1", 3},  // a lead byte without its continuation
      {"\xff\xfe<\0?\0", 0},         // bytes of UTF-16 are not UTF-8
      // The second byte's bounds, each side, past some ASCII in one word.
      {"abcde\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80!", -1},
      {"abcdefg\xf0\x8f\xbf\xbf", 7},  // overlong, four bytes
      {"abcdefg\xc2\x80\xdf\xbf\xc2\xc0", 11},
  };
  for (const auto &c : cases)
    for (size_t cut = 1; cut <= c.bytes.size(); ++cut)
      EXPECT_EQ(ScanInPieces(c.bytes, cut), c.invalid) << c.bytes << " cut every " << cut;
}

}  // namespace
