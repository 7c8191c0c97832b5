// The payload grammar, encoder and decoder side by side (see
// record_codec.h).

#include "record_codec.h"

#include <algorithm>
#include <cstring>

namespace zdtm {

void ValueSpans::AddRecord(uint64_t offset) { records_.push_back(offset); }

bool ValueSpans::Covers(uint64_t offset, uint32_t length) {
  // The last record noted that starts before offset: a value never starts
  // at its record's first byte, the frame's, but an empty value at the end
  // of a record lies where the next record begins.
  auto after = std::lower_bound(records_.begin(), records_.end(), offset);
  if (after == records_.begin()) return false;
  const uint64_t record = *(after - 1);
  if (record != parsed_) {
    // It checked out and parsed when it was noted: a record that does not
    // parse now is a file changed underneath, and covers nothing.
    parsed_ = ~uint64_t{0};
    values_.clear();
    uint8_t frame[kFrameSize];
    if (bytes_.Copy(record, kFrameSize, frame) != 0) return false;
    const size_t payload = DecodeFixed32(frame + 4);
    Record parsed{static_cast<RecordType>(frame[8]), record, payload, 0, &bytes_};
    uint16_t number = 0;
    if (!ParseFields(parsed, &number, &values_)) return false;
    // Its inline values lie after its start, its references before it (or
    // at it, when empty).
    values_.erase(std::remove_if(values_.begin(), values_.end(),
                                 [record](const Field &field) { return field.offset() <= record; }),
                  values_.end());
    parsed_ = record;
  }
  // The last value that starts at or before offset.
  auto value =
      std::upper_bound(values_.begin(), values_.end(), offset,
                       [](uint64_t at, const Field &field) { return at < field.offset(); });
  if (value == values_.begin()) return false;
  --value;
  return offset + length <= value->offset() + value->length();
}

int PayloadCursor::Fill(size_t n) {
  n = static_cast<size_t>(std::min<uint64_t>(n, left_));
  if (held_ >= n) return 0;
  // What is held moves to the front, and the buffer fills up behind it.
  std::memmove(buffer_, buffer_ + start_, held_);
  start_ = 0;
  size_t more = static_cast<size_t>(std::min<uint64_t>(kBuffer - held_, left_ - held_));
  if (int error = bytes_->Copy(offset_, more, buffer_ + held_)) return error;
  offset_ += more;
  held_ += more;
  return 0;
}

bool FieldWalk::Start(const Record &record, uint16_t *number) {
  record_ = record;
  in_.Reset(*record.bytes, record.offset + kFrameSize, record.length);
  done_ = 0;
  if (in_.Need(2 + kMaxVarintLength) != 0 || in_.left() < 2) return false;
  const uint8_t *at = in_.at();
  const uint8_t *end = at + std::min<uint64_t>(in_.held(), in_.left());
  *number = DecodeFixed16(at);
  at += 2;
  if (!GetVarint(&at, end, &count_)) return false;
  in_.Skip(static_cast<uint64_t>(at - in_.at()));
  // Every field takes at least 5 bytes: its tag and its length.
  return count_ <= in_.left() / 5;
}

FieldWalk::Step FieldWalk::Next(Field *field, bool *is_inline) {
  held_value_ = nullptr;
  if (done_ == count_) return in_.left() == 0 ? kEnd : kBad;
  if (in_.Need(kFieldRoom) != 0 || in_.left() < 4) return kBad;
  const uint8_t *begin = in_.at();
  const uint8_t *at = begin;
  const uint8_t *end = at + std::min<uint64_t>(in_.held(), in_.left());
  uint32_t tag = 0;
  uint64_t header = 0, offset = 0;
  std::memcpy(&tag, at, 4);
  at += 4;
  if (!GetVarint(&at, end, &header) || (header >> 1) > kMaxValueLength) return kBad;
  const uint32_t length = static_cast<uint32_t>(header >> 1);
  *is_inline = (header & 1) == 0;
  if (!*is_inline) {
    if (!GetVarint(&at, end, &offset) || offset < record_.log_start || offset > record_.offset ||
        record_.offset - offset < length)
      return kBad;
    in_.Skip(static_cast<uint64_t>(at - begin));
  } else {
    in_.Skip(static_cast<uint64_t>(at - begin));
    if (in_.left() < length) return kBad;
    offset = record_.offset + kFrameSize + record_.length - in_.left();
    if (in_.held() >= length) held_value_ = in_.at();
    in_.Skip(length);
  }
  *field = Field(tag, length, offset);
  ++done_;
  return kField;
}

namespace {

// Whether two of tags are the same; sorts them.
bool TagComesTwice(std::vector<uint32_t> *tags) {
  std::sort(tags->begin(), tags->end());
  return std::adjacent_find(tags->begin(), tags->end()) != tags->end();
}

// The room a payload's field count asks for, as far as its bytes can hold.
size_t CountRoom(const Record &record) {
  uint8_t head[2 + kMaxVarintLength];
  size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof head, record.length));
  if (size < 2 || record.bytes->Copy(record.offset + kFrameSize, size, head) != 0) return 0;
  const uint8_t *at = head + 2;
  uint64_t count = 0;
  if (!GetVarint(&at, head + size, &count)) return 0;
  return static_cast<size_t>(std::min<uint64_t>(count, record.length / 5));
}

// Visits the fields as VisitFields does and, with spans, checks them as the
// writer makes them: keeping only their tags, 4 bytes a field.
template <typename Visit>
bool VisitChecked(const Record &record, uint16_t *number, ValueSpans *spans, Visit visit) {
  if (spans == nullptr) return VisitFields(record, number, visit);
  std::vector<uint32_t> tags;
  tags.reserve(CountRoom(record));
  bool inline_values = false;
  auto check = [&](const Field &field, bool is_inline) {
    if (!is_inline && !spans->Covers(field.offset(), field.length())) return false;
    inline_values |= is_inline;
    tags.push_back(field.tag);
    return visit(field, is_inline);
  };
  if (!VisitFields(record, number, check) || TagComesTwice(&tags)) return false;
  if (inline_values) spans->AddRecord(record.offset);
  return true;
}

}  // namespace

bool ParseFields(const Record &record, uint16_t *number, Fields *fields, ValueSpans *spans) {
  fields->clear();
  fields->reserve(CountRoom(record));
  auto keep = [fields](const Field &field, bool) {
    fields->push_back(field);
    return true;
  };
  return VisitChecked(record, number, spans, keep);
}

bool CheckFields(const Record &record, uint16_t *number, uint32_t *count, ValueSpans *spans) {
  *count = 0;
  auto tally = [count](const Field &, bool) {
    ++*count;
    return true;
  };
  return VisitChecked(record, number, spans, tally);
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
