// The payload grammar, encoder and decoder side by side (see
// record_codec.h).

#include "record_codec.h"

#include <algorithm>
#include <cstring>

namespace zdtm {

void ValueSpans::Add(uint64_t offset, uint32_t length) {
  starts_.push_back(offset);
  lengths_.push_back(length);
}

bool ValueSpans::Covers(uint64_t offset, uint32_t length) const {
  // The last value that starts at or before offset.
  auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  if (after == starts_.begin()) return false;
  size_t i = static_cast<size_t>(after - starts_.begin()) - 1;
  return offset + length <= starts_[i] + lengths_[i];
}

namespace {

// Whether two of fields have the same tag.
bool TagComesTwice(const Fields &fields) {
  if (fields.size() < 2) return false;
  std::vector<uint32_t> tags;
  tags.reserve(fields.size());
  for (const Field &field : fields) tags.push_back(field.tag);
  std::sort(tags.begin(), tags.end());
  return std::adjacent_find(tags.begin(), tags.end()) != tags.end();
}

}  // namespace

bool ParseFields(const Record &record, uint16_t *number, Fields *fields, ValueSpans *spans) {
  const uint8_t *at = record.payload;
  const uint8_t *end = record.payload + record.length;
  uint64_t payload_offset = record.offset + kFrameSize;
  uint64_t count = 0;
  if (end - at < 2) return false;
  *number = DecodeFixed16(at);
  at += 2;
  // Every field takes at least 5 bytes: its tag and its length.
  if (!GetVarint(&at, end, &count) || count > static_cast<uint64_t>(end - at) / 5) return false;
  fields->clear();
  fields->reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    uint64_t header = 0, offset = 0;
    if (end - at < 4) return false;
    std::memcpy(&tag, at, 4);
    at += 4;
    if (!GetVarint(&at, end, &header) || (header >> 1) > kMaxValueLength) return false;
    uint32_t length = static_cast<uint32_t>(header >> 1);
    if (header & 1) {
      if (!GetVarint(&at, end, &offset) || offset < record.log_start || offset > record.offset ||
          record.offset - offset < length)
        return false;
      if (spans != nullptr && !spans->Covers(offset, length)) return false;
    } else {
      if (static_cast<uint64_t>(end - at) < length) return false;
      offset = payload_offset + static_cast<uint64_t>(at - record.payload);
      at += length;
      if (spans != nullptr) spans->Add(offset, length);
    }
    fields->emplace_back(tag, length, offset);
  }
  if (at != end) return false;
  return spans == nullptr || !TagComesTwice(*fields);
}

void SetField(Fields *fields, const Field &field) {
  for (Field &existing : *fields) {
    if (existing.tag == field.tag) {
      existing = field;
      return;
    }
  }
  fields->push_back(field);
}

uint64_t RecordSize(const Fields &fields) {
  uint64_t size = kFrameSize + 2 + VarintLength(fields.size());
  for (const Field &field : fields)
    size += 4 + VarintLength(uint64_t{field.length()} << 1) + field.length();
  return size;
}

namespace {

// How many of fields, from first on, go in one record: at least one, and
// no more than keep the record within kMaxPayload.  *room gets an upper
// bound of the record's size.
size_t FieldsThatFit(const std::vector<const Field *> &fields, size_t first, size_t *room) {
  *room = kCardRecordRoom;
  size_t i = first;
  for (; i < fields.size(); ++i) {
    size_t need = kFieldRoom + fields[i]->length();
    if (i > first && *room + need > kMaxPayload) break;
    *room += need;
  }
  return i - first;
}

// Appends one field: a value not yet in the file inline (noting where it
// went), any other by reference.
void EncodeField(std::string *batch, uint64_t base, const Field &field, const std::string &arena,
                 std::vector<PendingValue> *values) {
  batch->append(reinterpret_cast<const char *>(&field.tag), 4);
  uint64_t offset = field.offset();
  if (offset & kPendingBit) {
    PendingValue &value = (*values)[offset & ~kPendingBit];
    if (value.file_offset == kNotWritten) {
      PutVarint(batch, uint64_t{field.length()} << 1);
      value.file_offset = base + batch->size();
      batch->append(arena, value.arena_offset, field.length());
      return;
    }
    offset = value.file_offset;
  }
  PutVarint(batch, (uint64_t{field.length()} << 1) | 1);
  PutVarint(batch, offset);
}

}  // namespace

size_t EncodeFields(std::string *batch, uint64_t base, RecordType type, uint16_t number,
                    const std::vector<const Field *> &fields, const std::string &arena,
                    std::vector<PendingValue> *values) {
  size_t first = 0, records = 0;
  do {
    size_t room = 0;
    size_t count = FieldsThatFit(fields, first, &room);
    batch->reserve(batch->size() + room);
    size_t record = BeginRecord(batch, type);
    PutFixed16(batch, number);
    PutVarint(batch, count);
    for (size_t k = first; k < first + count; ++k)
      EncodeField(batch, base, *fields[k], arena, values);
    FinishRecord(batch, record);
    first += count;
    ++records;
    type = kUpdate;
  } while (first < fields.size());
  return records;
}

void EncodeCopy(std::string *batch, uint16_t source, uint16_t destination) {
  size_t record = BeginRecord(batch, kCopy);
  PutFixed16(batch, source);
  PutFixed16(batch, destination);
  FinishRecord(batch, record);
}

void EncodeDelete(std::string *batch, uint16_t number) {
  size_t record = BeginRecord(batch, kDelete);
  PutFixed16(batch, number);
  FinishRecord(batch, record);
}

void EncodeCommit(std::string *batch) { AppendRecord(batch, kCommit, std::string()); }

}  // namespace zdtm
