// The payload grammar of a box's records: what a kCard, kUpdate, kCopy,
// kDelete and kCommit record carries, with its encoder and its decoder side
// by side.  Framing (crc, length, type) is format.h's; this file gives the
// payload bytes their meaning as a card's fields (replay.h applies them to
// the committed cards).

#ifndef ZDTM_RECORD_CODEC_H_
#define ZDTM_RECORD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "field.h"
#include "format.h"
#include "log_reader.h"

namespace zdtm {

// A value written since the last commit: where its bytes lie in the
// batch's arena, and, once encoded, in the file (kNotWritten until then).
struct PendingValue {
  uint64_t arena_offset;
  uint64_t file_offset;
};
constexpr uint64_t kNotWritten = ~uint64_t{0};

// The most bytes a 64-bit varint takes.
constexpr size_t kMaxVarintLength = 10;
// Room for a kCard or kUpdate record before its fields: the frame, the
// card number and the field count.
constexpr size_t kCardRecordRoom = kFrameSize + 2 + kMaxVarintLength;
// Room for one field beside its value: the tag, the length varint and the
// offset varint of a reference.
constexpr size_t kFieldRoom = 4 + 2 * kMaxVarintLength;

// What a reference may point at: the values written inline so far, found
// again in the file's bytes.  Kept while a log is replayed, as the offsets
// of the records that hold inline values (8 bytes a record, in file order):
// a reference's record is found by a binary search and parsed again, and
// the last record parsed is kept for the next reference into it.
class ValueSpans {
 public:
  // bytes: the whole file, as the log reader reads it.
  explicit ValueSpans(const ByteSource &bytes) : bytes_(bytes) {}

  // Notes the record at offset, which checked out and holds values inline;
  // offsets come in increasing order.
  void AddRecord(uint64_t offset);
  // Whether the length bytes at offset lie within one value noted.
  bool Covers(uint64_t offset, uint32_t length);

 private:
  const ByteSource &bytes_;
  // In pieces, not one block: growing never holds two copies at once.
  std::deque<uint64_t> records_;
  // The record parsed last, and its inline values in file order.
  uint64_t parsed_ = ~uint64_t{0};
  Fields values_;
};

// A record's payload read front to back in pieces of at most kBuffer
// bytes, from its source: a payload of any size costs this buffer.
class PayloadCursor {
 public:
  static constexpr size_t kBuffer = 4096;

  PayloadCursor() = default;
  PayloadCursor(const ByteSource &bytes, uint64_t offset, uint64_t size) {
    Reset(bytes, offset, size);
  }
  // Starts over at size bytes of bytes at offset.
  void Reset(const ByteSource &bytes, uint64_t offset, uint64_t size) {
    bytes_ = &bytes;
    offset_ = offset;
    left_ = size;
    start_ = 0;
    held_ = 0;
  }
  uint64_t left() const { return left_; }
  // Makes the next min(n, left()) bytes (n at most kBuffer) lie at at();
  // 0 or an errno value.
  int Need(size_t n) { return held_ >= n || held_ == left_ ? 0 : Fill(n); }
  const uint8_t *at() const { return buffer_ + start_; }
  // The bytes at at() (at least what Need asked for).
  size_t held() const { return held_; }
  // Passes over n bytes, n at most left().
  void Skip(uint64_t n) {
    left_ -= n;
    if (n <= held_) {
      start_ += static_cast<size_t>(n);
      held_ -= static_cast<size_t>(n);
      return;
    }
    offset_ += n - held_;
    start_ = 0;
    held_ = 0;
  }

 private:
  int Fill(size_t n);

  const ByteSource *bytes_ = nullptr;
  uint64_t offset_ = 0;  // of the first byte not yet read into the buffer
  uint64_t left_ = 0;    // bytes from at() to the payload's end
  size_t start_ = 0;
  size_t held_ = 0;
  uint8_t buffer_[kBuffer];
};

// Walks the fields of a kCard or kUpdate record one at a time, reading
// its payload through a PayloadCursor.  Inline values get their offsets in
// the file; references must point past the header and before the record.
class FieldWalk {
 public:
  enum Step { kField, kEnd, kBad };

  // Reads the record's card number and field count; false when they do
  // not parse or cannot be read.
  bool Start(const Record &record, uint16_t *number);
  // The next field; kEnd after the last (the payload then ends there);
  // kBad when the payload does not parse or cannot be read.
  Step Next(Field *field, bool *is_inline);
  // The number of fields the record says it holds.
  uint64_t count() const { return count_; }
  // The bytes of the value of the field Next gave last, where they lie
  // whole in the cursor's buffer already (an inline value of a small
  // record), valid until the next call; else null.
  const uint8_t *held_value() const { return held_value_; }

 private:
  Record record_{};
  PayloadCursor in_;
  const uint8_t *held_value_ = nullptr;
  uint64_t count_ = 0;
  uint64_t done_ = 0;
};

// Walks the fields of a kCard or kUpdate payload in order, calling
// visit(field, is_inline) for each as FieldWalk reads it (a visit
// returning false makes the payload one that does not parse), without
// keeping them.  False when the payload does not parse; the fields visited
// before the fault were visited.
template <typename Visit>
bool VisitFields(const Record &record, uint16_t *number, Visit visit) {
  FieldWalk walk;
  if (!walk.Start(record, number)) return false;
  for (;;) {
    Field field;
    bool is_inline = false;
    switch (walk.Next(&field, &is_inline)) {
      case FieldWalk::kField:
        if (!visit(field, is_inline)) return false;
        break;
      case FieldWalk::kEnd:
        return true;
      case FieldWalk::kBad:
        return false;
    }
  }
}

// Reads the fields of a kCard or kUpdate payload into *fields.  Inline
// values get their offsets in the file (from record.offset); references
// must point past the header and before the record.  With spans (a log
// being replayed), the record is checked as the writer makes it, too: each
// reference lies within a value written earlier (never in a record's
// framing), no tag comes twice, and a record holding values inline is
// noted in spans.
bool ParseFields(const Record &record, uint16_t *number, Fields *fields,
                 ValueSpans *spans = nullptr);

// Checks a kCard or kUpdate payload as ParseFields does with spans, keeping
// no field: *count gets their number.
bool CheckFields(const Record &record, uint16_t *number, uint32_t *count, ValueSpans *spans);

// The bytes a card of these fields takes when written as one record of its
// own, values inline.
uint64_t RecordSize(const Fields &fields);

// Sets one field on a card: an existing tag keeps its place.
void SetField(Fields *fields, const Field &field);

// Appends a card's fields as records to batch, which is to be written at
// file offset base: kCard (or kUpdate when so asked) and, for a card too
// large for one record, kUpdate records after it.  A field whose offset has
// kPendingBit set names values[offset & ~kPendingBit], whose bytes lie in
// arena: it goes in inline the first time and by reference after that, and
// values records where each went.  Other fields are references.  Returns
// the number of records appended.
size_t EncodeFields(std::string *batch, uint64_t base, RecordType type, uint16_t number,
                    const std::vector<const Field *> &fields, const std::string &arena,
                    std::vector<PendingValue> *values);
// Appends a kCopy record: destination gets source's fields.
void EncodeCopy(std::string *batch, uint16_t source, uint16_t destination);
// Appends a kDelete record.
void EncodeDelete(std::string *batch, uint16_t number);
// Appends the kCommit record that ends a batch.
void EncodeCommit(std::string *batch);

}  // namespace zdtm

#endif  // ZDTM_RECORD_CODEC_H_
