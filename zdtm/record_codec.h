// The payload grammar of a box's records: what a kCard, kUpdate, kCopy,
// kDelete and kCommit record carries, with its encoder and its decoder side
// by side.  Framing (crc, length, type) is format.h's; this file gives the
// payload bytes their meaning as a card's fields (replay.h applies them to
// the committed cards).

#ifndef ZDTM_RECORD_CODEC_H_
#define ZDTM_RECORD_CODEC_H_

#include <cstddef>
#include <cstdint>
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

// Where the values written inline so far lie in the file, in file order:
// what a reference may point at.  Kept while a log is replayed, 12 bytes a
// value.
class ValueSpans {
 public:
  // Notes a value inline at offset; offsets come in increasing order.
  void Add(uint64_t offset, uint32_t length);
  // Whether the length bytes at offset lie within one value noted.
  bool Covers(uint64_t offset, uint32_t length) const;

 private:
  // In pieces, not one block: growing never holds two copies at once.
  std::deque<uint64_t> starts_;
  std::deque<uint32_t> lengths_;
};

// Reads the fields of a kCard or kUpdate payload into *fields.  Inline
// values get their offsets in the file (from record.offset); references
// must point past the header and before the record.  With spans (a log
// being replayed), the record is checked as the writer makes it, too: each
// reference lies within a value written earlier (never in a record's
// framing), no tag comes twice, and its inline values are noted in spans.
bool ParseFields(const Record &record, uint16_t *number, Fields *fields,
                 ValueSpans *spans = nullptr);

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
