// The box file's format, in short (doc/box-format.md is the full
// reference, with the reasons for it):
//
//   header (version 2, 96 bytes):
//     magic "\x89DTMBOX\n" (8) | version u16 | zero u16 | crc u32   at 0
//     zero (16)                                                     at 16
//     meta slot 0 (32), meta slot 1 (32)                            at 32, 64
//   meta slot:  sequence u64 | durable end u64 | zero (12) | crc u32
//   record:     crc u32 | length u32 | type u8 | payload (length bytes)
//
// Integers are little-endian.  The header's crc covers its first 12 bytes,
// a slot's its first 28, a record's its length, type and payload (zlib's
// CRC-32 values, crc32.h).  The valid slot with the higher sequence (else
// the log's start) names how far the log is known to be synced: records
// before that point must check out; after it
// the log ends at the first record that does not (a torn tail).  Records
// form batches, each ending with a kCommit record; a batch counts only once
// its commit record is in the file.  Version 1 had the 16-byte fixed part
// alone, records from offset 16.
//
// Payloads (card numbers u16; counts, lengths and offsets LEB128 varints):
//   kCard    card | count | count x field    the card, with these fields only
//   kUpdate  card | count | count x field    sets fields of an existing card
//   kCopy    source | destination            destination gets source's fields
//   kDelete  card
//   kCommit  (empty)
//   field:   tag (4) | varint (length << 1 | is_reference)
//            | varint offset, if a reference | length bytes, if not
// A reference names value bytes already in the file, at an absolute offset
// (a varint) after the header and before the record, instead of repeating
// them.

#ifndef ZDTM_FORMAT_H_
#define ZDTM_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zdtm {

constexpr char kMagic[8] = {'\x89', 'D', 'T', 'M', 'B', 'O', 'X', '\n'};
constexpr uint16_t kVersion = 2;
constexpr uint16_t kVersion1 = 1;
constexpr size_t kFixedHeaderSize = 16;  // magic, version, zero, crc
constexpr size_t kMetaSlotSize = 32;
constexpr uint64_t kMetaSlotOffset[2] = {32, 64};
constexpr size_t kHeaderSize = 96;  // where a version 2 log starts
constexpr size_t kHeaderSizeV1 = kFixedHeaderSize;
constexpr size_t kFrameSize = 9;  // crc, length, type

enum RecordType : uint8_t {
  kCard = 1,
  kUpdate = 2,
  kCopy = 3,
  kDelete = 4,
  kCommit = 5,
};
constexpr uint8_t kMaxRecordType = kCommit;

// The scratch card a record is built on before it is copied to a card of
// its own.
constexpr uint16_t kSystemCard = 0xFF00;
// The highest number a copy gives a new card; 0xFF00 and above are kept
// for the system card and the library.
constexpr uint16_t kLastCardNumber = 0xFEFF;

// The largest field value the library keeps.
constexpr uint32_t kMaxValueLength = (64u << 20) - 1;
// A card's fields are split over several records past this payload size.
constexpr size_t kMaxPayload = 2 * static_cast<size_t>(kMaxValueLength);

inline void PutFixed16(std::string *out, uint16_t value) {
  char bytes[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
  out->append(bytes, 2);
}

inline void PutFixed32(std::string *out, uint32_t value) {
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  out->append(bytes, 4);
}

inline void EncodeFixed32(char *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(value >> (8 * i));
}

inline uint16_t DecodeFixed16(const uint8_t *at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// Writes value as a varint at at; returns how many bytes it took (at most
// 10).
inline size_t EncodeVarint(char *at, uint64_t value) {
  size_t length = 0;
  for (; value >= 0x80; value >>= 7) at[length++] = static_cast<char>(value | 0x80);
  at[length++] = static_cast<char>(value);
  return length;
}

inline void PutVarint(std::string *out, uint64_t value) {
  char bytes[10];
  out->append(bytes, EncodeVarint(bytes, value));
}

inline size_t VarintLength(uint64_t value) {
  size_t length = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++length;
  }
  return length;
}

// Reads a varint from [*at, end); false if it is cut short or too long.
inline bool GetVarint(const uint8_t **at, const uint8_t *end, uint64_t *value) {
  uint64_t result = 0;
  for (int shift = 0; shift <= 63 && *at < end; shift += 7) {
    uint8_t byte = *(*at)++;
    result |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return true;
    }
  }
  return false;
}

// What a box's header says.
struct Header {
  uint16_t version = 0;
  uint64_t log_start = 0;    // where the first record lies
  uint64_t sequence = 0;     // of the meta slot in force (version 2)
  uint64_t durable_end = 0;  // the log is synced up to here; 0 in version 1
  bool slots_agree = false;  // both meta slots check out and name it
  // The other slot, where it checks out too and names another end: what
  // the log is read by when the end in force lies inside a record.
  bool older_valid = false;
  uint64_t older_sequence = 0;
  uint64_t older_durable_end = 0;
};

enum class HeaderStatus { kOk, kNotABox, kNoMeta };

// Reads the header at the start of data: kNotABox unless its fixed part
// checks out with a known version, kNoMeta when a version 2 header is cut
// short before its meta slots.  When neither slot checks out (both torn),
// nothing counts as synced: the durable end is the log's start.
HeaderStatus ReadHeader(const uint8_t *data, size_t size, Header *header);

// The header of a box whose log is synced up to durable_end: both slots
// name it (sequences 0 and 1).
std::string EncodeHeader(uint64_t durable_end);
// Whether the size bytes at data are what the creation of a new box under
// its own name (where there are no hard links) leaves when cut short by a
// kill or a power cut: at most a header's bytes, each the new box header's
// byte at its place or zero (not yet written), and not that header whole.
// Such a file holds no data and reads as an empty box, whose writer writes
// its header.  A short file with any other byte is not a box.
bool IsUnwrittenBox(const uint8_t *data, size_t size);
// One meta slot: its bytes, to be written at MetaSlotFor(sequence).
std::string EncodeMeta(uint64_t sequence, uint64_t durable_end);
inline uint64_t MetaSlotFor(uint64_t sequence) { return kMetaSlotOffset[sequence % 2]; }

// Appends a record of type with payload to out.
void AppendRecord(std::string *out, RecordType type, const std::string &payload);
// Starts a record of type at the end of out; its payload is appended to out
// afterwards and FinishRecord fills in the frame.  Returns the record's
// offset within out.
size_t BeginRecord(std::string *out, RecordType type);
void FinishRecord(std::string *out, size_t record);
// Writes the frame of a record of type at frame, its payload_length payload
// bytes lying after it already.
void SealRecord(char *frame, RecordType type, size_t payload_length);

// The crc of a record: over its length, type and payload.
uint32_t RecordCrc(const uint8_t *length_type_payload, size_t payload_length);

}  // namespace zdtm

#endif  // ZDTM_FORMAT_H_
