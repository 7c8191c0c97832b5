// The committed cards' index (see card_table.h).

#include "card_table.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "format.h"
#include "record_codec.h"

namespace zdtm {

int CardTable::Fields(uint16_t number, zdtm::Fields *fields) const {
  fields->clear();
  if (!Contains(number)) return 0;
  if (record_[number] == kNoRecord) {
    *fields = listed_.at(number);
    return 0;
  }
  if (source_ == nullptr) return EIO;
  Record record = CardRecord(number, nullptr);
  uint16_t card = 0;
  // The record checked out when it was read or written; a record that does
  // not parse now is a file changed underneath.
  if (!ParseFields(record, &card, fields) || fields->size() != count_[number]) {
    fields->clear();
    return EIO;
  }
  return 0;
}

void CardTable::PutRecord(uint16_t number, uint64_t offset, uint32_t count,
                          uint32_t payload_length) {
  if (record_[number] == kNoRecord) listed_.erase(number);
  record_[number] = offset;
  count_[number] = count;
  length_[number] = payload_length;
  present_.Insert(number);
}

void CardTable::PutList(uint16_t number, zdtm::Fields fields) {
  zdtm::Fields &slot = listed_[number];
  slot = std::move(fields);
  record_[number] = kNoRecord;
  count_[number] = static_cast<uint32_t>(slot.size());
  length_[number] = 0;
  present_.Insert(number);
}

void CardTable::Copy(uint16_t source, uint16_t destination) {
  if (source == destination || !Contains(source)) return;
  if (record_[source] == kNoRecord) {
    PutList(destination, listed_.at(source));
    return;
  }
  PutRecord(destination, record_[source], count_[source], length_[source]);
}

void CardTable::Erase(uint16_t number) {
  if (!present_.Contains(number)) return;
  if (record_[number] == kNoRecord) listed_.erase(number);
  // An absent card's entry is of no kind: 0 is no record's offset.
  record_[number] = 0;
  count_[number] = 0;
  length_[number] = 0;
  present_.Erase(number);
}

uint64_t CardTable::LiveSize() const {
  std::vector<std::pair<uint64_t, uint32_t>> records;  // offset, payload length
  std::vector<std::pair<uint64_t, uint32_t>> values;   // of listed cards
  uint64_t size = 0;
  ForEachCard([&](uint16_t number) {
    if (record_[number] != kNoRecord) {
      records.emplace_back(record_[number], length_[number]);
      return;
    }
    const zdtm::Fields &fields = listed_.at(number);
    uint64_t framing = RecordSize(fields);
    for (const Field &field : fields) {
      framing -= field.length();
      values.emplace_back(field.offset(), field.length());
    }
    size += framing;
  });
  // Each record once; every other card that shares it, as a kCopy record.
  // In number order they mostly are in file order already.
  if (!std::is_sorted(records.begin(), records.end())) std::sort(records.begin(), records.end());
  for (size_t i = 0; i < records.size(); ++i)
    size += i > 0 && records[i].first == records[i - 1].first
                ? kFrameSize + 4
                : kFrameSize + uint64_t{records[i].second};
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (const auto &value : values) size += value.second;
  return size;
}

}  // namespace zdtm
