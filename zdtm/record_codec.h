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
#include <string>
#include <vector>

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
  // data and size: the whole file, as the log reader reads it.
  ValueSpans(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // Notes the record at offset, which checked out and holds values inline;
  // offsets come in increasing order.
  void AddRecord(uint64_t offset);
  // Whether the length bytes at offset lie within one value noted.
  bool Covers(uint64_t offset, uint32_t length);

 private:
  const uint8_t *data_;
  size_t size_;
  // In pieces, not one block: growing never holds two copies at once.
  std::deque<uint64_t> records_;
  // The record parsed last, and its inline values in file order.
  uint64_t parsed_ = ~uint64_t{0};
  Fields values_;
};

// Walks the fields of a kCard or kUpdate payload in order, calling
// visit(field, is_inline) for each as ParseFields reads it (a visit
// returning false makes the payload one that does not parse), without
// keeping them.  Inline values get their offsets in the file (from
// record.offset); references must point past the header and before the
// record.  False when the payload does not parse; the fields visited
// before the fault were visited.
template <typename Visit>
bool VisitFields(const Record &record, uint16_t *number, Visit visit) {
  const uint8_t *at = record.payload;
  const uint8_t *end = record.payload + record.length;
  const uint64_t payload_offset = record.offset + kFrameSize;
  uint64_t count = 0;
  if (end - at < 2) return false;
  *number = DecodeFixed16(at);
  at += 2;
  // Every field takes at least 5 bytes: its tag and its length.
  if (!GetVarint(&at, end, &count) || count > static_cast<uint64_t>(end - at) / 5) return false;
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    uint64_t header = 0, offset = 0;
    if (end - at < 4) return false;
    std::memcpy(&tag, at, 4);
    at += 4;
    if (!GetVarint(&at, end, &header) || (header >> 1) > kMaxValueLength) return false;
    const uint32_t length = static_cast<uint32_t>(header >> 1);
    const bool is_inline = (header & 1) == 0;
    if (!is_inline) {
      if (!GetVarint(&at, end, &offset) || offset < record.log_start || offset > record.offset ||
          record.offset - offset < length)
        return false;
    } else {
      if (static_cast<uint64_t>(end - at) < length) return false;
      offset = payload_offset + static_cast<uint64_t>(at - record.payload);
      at += length;
    }
    if (!visit(Field(tag, length, offset), is_inline)) return false;
  }
  return at == end;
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
