// The box's CRC-32 gives zlib's crc32 values, whichever implementation the
// build chose: at every length a folded CRC handles by its tail loops, at
// every alignment, and across the block sizes where it changes strategy.

#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

uint32_t ZlibCrc(const uint8_t *data, size_t size) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(zdtm::Crc32(nullptr, 0), 0u);
  EXPECT_EQ(zdtm::Crc32("123456789", 9), 0xCBF43926u);
  // A commit record's frame: length 0, type kCommit, as every box holds it.
  const uint8_t commit[5] = {0, 0, 0, 0, 5};
  EXPECT_EQ(zdtm::Crc32(commit, 5), ZlibCrc(commit, 5));
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
  std::mt19937 random(19);
  std::vector<uint8_t> bytes(3 << 20);
  for (uint8_t &byte : bytes) byte = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t size = 0; size <= 1100; ++size)
      ASSERT_EQ(zdtm::Crc32(bytes.data() + offset, size), ZlibCrc(bytes.data() + offset, size))
          << "offset " << offset << ", size " << size;
  for (size_t size : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, (1u << 20) + 7, 3u << 20})
    EXPECT_EQ(zdtm::Crc32(bytes.data() + (size & 7), size - (size & 7)),
              ZlibCrc(bytes.data() + (size & 7), size - (size & 7)))
        << "size " << size;
  // All zeros and all ones: no input folds to a register the tail mishandles.
  for (uint8_t fill : {0x00, 0xFF}) {
    std::vector<uint8_t> same(70000, fill);
    EXPECT_EQ(zdtm::Crc32(same.data(), same.size()), ZlibCrc(same.data(), same.size()));
  }
}

}  // namespace
