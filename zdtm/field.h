// One field of a card as the library holds it: its tag, and where its value
// lies, in the file or, marked by kPendingBit, among the values not written
// yet.

#ifndef ZDTM_FIELD_H_
#define ZDTM_FIELD_H_

#include <cstdint>
#include <vector>

namespace zdtm {

// Offsets below this fit a Field; the bit itself marks a value that is not
// in the file yet.
constexpr uint64_t kPendingBit = uint64_t{1} << 37;

// One field in 12 bytes: the tag, and the value's length (26 bits) and
// offset in the file (38 bits).
class Field {
 public:
  Field() = default;
  Field(uint32_t tag_bytes, uint32_t length, uint64_t offset) : tag(tag_bytes) {
    hi_ = length << 6;
    set_offset(offset);
  }
  uint32_t length() const { return hi_ >> 6; }
  uint64_t offset() const { return lo_ | (uint64_t{hi_ & 63} << 32); }
  void set_offset(uint64_t offset) {
    lo_ = static_cast<uint32_t>(offset);
    hi_ = (hi_ & ~63u) | static_cast<uint32_t>((offset >> 32) & 63);
  }

  uint32_t tag = 0;  // the four tag bytes, as they lie in memory

 private:
  uint32_t lo_ = 0;
  uint32_t hi_ = 0;
};
using Fields = std::vector<Field>;

}  // namespace zdtm

#endif  // ZDTM_FIELD_H_
