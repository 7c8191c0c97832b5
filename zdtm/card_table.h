// The committed state of a box, as an index: for each card, where its
// fields are.  Values stay in the file, and so do most cards' fields: a
// card whose fields are those of one record of the file (a card written
// whole, and every copy of it) is kept as that record's place, in flat
// arrays, and its fields are read from the record when asked for.  Only a
// card changed field by field after it was written has its fields listed
// here.  The index is most of the library's memory, so it is kept tight.

#ifndef ZDTM_CARD_TABLE_H_
#define ZDTM_CARD_TABLE_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "byte_source.h"
#include "field.h"
#include "log_reader.h"
#include "number_map.h"
#include "record_codec.h"
#include "zeroed.h"

namespace zdtm {

class CardTable {
 public:
  CardTable() : record_(65536), count_(65536), length_(65536) {}

  // Where the fields of record-backed cards are read from, and where the
  // file's log starts (no value lies before it); must be set before Fields
  // is asked for one, and the source outlive its use.
  void set_source(const ByteSource *source, uint64_t log_start) {
    source_ = source;
    log_start_ = log_start;
  }

  bool Contains(uint16_t number) const { return present_.Contains(number); }
  // The numbers of the cards there are.
  const NumberMap &numbers() const { return present_; }
  // Calls visit(number) for each card, in number order, as
  // NumberMap::ForEach does (a visit returning false stops it).
  template <typename Visit>
  bool ForEachCard(Visit visit) const {
    return present_.ForEach(visit);
  }
  // The card's fields, in order, into *fields; 0, or an errno value when
  // its record cannot be read.  An absent card has none.
  int Fields(uint16_t number, zdtm::Fields *fields) const;

  // Calls visit(field) for each of the card's fields, in order, without
  // keeping them; 0, or an errno value when its record cannot be read (the
  // fields visited before were visited).
  template <typename Visit>
  int VisitFields(uint16_t number, Visit visit) const {
    if (!Contains(number)) return 0;
    if (record_[number] == kNoRecord) {
      for (const Field &field : listed_.at(number)) visit(field);
      return 0;
    }
    Record record = CardRecord(number, nullptr);
    if (source_ == nullptr) return EIO;
    uint32_t count = 0;
    uint16_t card = 0;
    auto each = [&](const Field &field, bool) {
      ++count;
      visit(field);
      return true;
    };
    // The record checked out when it was read or written; a record that
    // does not parse now is a file changed underneath.
    if (!zdtm::VisitFields(record, &card, each) || count != count_[number]) return EIO;
    return 0;
  }

  // The card becomes one with exactly the fields of the kCard record at
  // offset in the file, which has count fields and payload_length bytes of
  // payload.
  void PutRecord(uint16_t number, uint64_t offset, uint32_t count, uint32_t payload_length);
  // The card becomes one with exactly these fields.
  void PutList(uint16_t number, zdtm::Fields fields);
  // destination becomes a card with source's fields.
  void Copy(uint16_t source, uint16_t destination);
  void Erase(uint16_t number);

  // The bytes the cards take in a box written afresh, as compaction writes
  // it: a record of each card and each stored value once (the copies of a
  // card share its record), and nothing else.
  uint64_t LiveSize() const;

  // For compaction: the record a record-backed card is kept as, or
  // kNoRecord for a listed card.
  static constexpr uint64_t kNoRecord = ~uint64_t{0};
  uint64_t RecordOf(uint16_t number) const {
    return Contains(number) ? record_[number] : kNoRecord;
  }
  // For a reader going through a card's fields: the kCard record a
  // record-backed card is kept as (its fields are read through the
  // source), and the number of fields it holds, or, for a listed card, its
  // list in *listed.
  Record CardRecord(uint16_t number, const zdtm::Fields **listed) const {
    if (listed != nullptr) *listed = record_[number] == kNoRecord ? &listed_.at(number) : nullptr;
    return Record{kCard, record_[number], length_[number], log_start_, source_};
  }
  uint32_t FieldCount(uint16_t number) const { return count_[number]; }

 private:
  // For each number, its card's record offset (kNoRecord for a listed
  // card), field count and payload length.
  // Read only for the numbers present_ holds; zeroed memory, so that a
  // box with few cards touches few of their pages.
  ZeroedVector<uint64_t> record_;
  ZeroedVector<uint32_t> count_;
  ZeroedVector<uint32_t> length_;
  std::unordered_map<uint16_t, zdtm::Fields> listed_;
  NumberMap present_;
  const ByteSource *source_ = nullptr;
  uint64_t log_start_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_CARD_TABLE_H_
