// The committed state of a box, as an index: for each card, its fields in
// order, each a tag and where its value lies in the file.  Values stay in
// the file; the index is most of the library's memory, so it is kept tight.

#ifndef ZDTM_CARD_TABLE_H_
#define ZDTM_CARD_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "number_map.h"

namespace zdtm {

// Offsets below this fit a Field; the bit itself marks a value that is not
// in the file yet.
constexpr uint64_t kPendingBit = uint64_t{1} << 37;

// One field in 12 bytes: the tag, and the value's length (26 bits) and
// offset in the file (38 bits).
class Field {
 public:
  Field() = default;
  Field(uint32_t tag, uint32_t length, uint64_t offset) : tag(tag) {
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

// A card's fields, as the table or a pending change holds them.
struct FieldSpan {
  const Field *data = nullptr;
  size_t size = 0;
  const Field *begin() const { return data; }
  const Field *end() const { return data + size; }
};

// The bytes a card takes when written as one record of its own.
uint64_t RecordSize(FieldSpan fields);

class CardTable {
 public:
  CardTable() : cards_(65536), counts_(65536) {}

  bool Contains(uint16_t number) const { return present_.Contains(number); }
  // The numbers of the cards there are.
  const NumberMap &numbers() const { return present_; }
  FieldSpan Get(uint16_t number) const {
    return {cards_[number].get(), counts_[number]};
  }
  // Makes the card hold exactly these fields.
  void Put(uint16_t number, FieldSpan fields);
  void Erase(uint16_t number);

  // The bytes every card takes when written as a record of its own.
  uint64_t live_size() const { return live_size_; }

 private:
  std::vector<std::unique_ptr<Field[]>> cards_;
  std::vector<uint32_t> counts_;
  NumberMap present_;
  uint64_t live_size_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_CARD_TABLE_H_
