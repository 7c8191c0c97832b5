// The committed state of a box, as an index: for each card, its fields in
// order, each a tag and where its value lies in the file.

#ifndef ZDTM_CARD_TABLE_H_
#define ZDTM_CARD_TABLE_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace zdtm {

struct Field {
  uint32_t tag;     // the four tag bytes, as they lie in memory
  uint32_t length;  // value length
  uint64_t offset;  // where the value starts in the file
};
using Fields = std::vector<Field>;

// The bytes a card takes when written as one record of its own.
uint64_t RecordSize(uint16_t number, const Fields &fields);

class CardTable {
 public:
  CardTable() : cards_(65536) {}

  const Fields *Find(uint16_t number) const { return cards_[number].get(); }
  void Put(uint16_t number, Fields fields);
  void Erase(uint16_t number);

  size_t count() const { return count_; }
  // The bytes every card takes when written as a record of its own.
  uint64_t live_size() const { return live_size_; }

 private:
  std::vector<std::unique_ptr<Fields>> cards_;
  size_t count_ = 0;
  uint64_t live_size_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_CARD_TABLE_H_
