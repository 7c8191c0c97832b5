/*
 * Encodes and checks the box header with its two meta slots, and frames log records. A checksum is
 * computed over bytes already laid down, so each encoder fills in its contents first and the crc
 * last. ReadHeader validates the fixed part before trusting the version, then picks the meta slot
 * that is in force. Records are built in place: BeginRecord reserves the frame, the caller appends
 * the payload, and FinishRecord seals it.
 */
#include "format.h"

#include "crc32.h"

namespace zdtm {

namespace {

void PutFixed64(std::string *out, uint64_t value) {
  PutFixed32(out, static_cast<uint32_t>(value));
  PutFixed32(out, static_cast<uint32_t>(value >> 32));
}

uint64_t DecodeFixed64(const uint8_t *at) {
  return DecodeFixed32(at) | (static_cast<uint64_t>(DecodeFixed32(at + 4)) << 32);
}

std::string FixedHeader(uint16_t version) {
  std::string header(kMagic, sizeof kMagic);
  PutFixed16(&header, version);
  PutFixed16(&header, 0);
  // The string holds 8 + 2 + 2 = 12 bytes here, the range ReadHeader checks against the crc at
  // offset 12.
  PutFixed32(&header, Crc32(header.data(), header.size()));
  return header;
}

// Whether the slot at data checks out; its contents if so.
bool ReadMeta(const uint8_t *slot, uint64_t *sequence, uint64_t *durable_end) {
  if (DecodeFixed32(slot + kMetaSlotSize - 4) != Crc32(slot, kMetaSlotSize - 4)) return false;
  *sequence = DecodeFixed64(slot);
  *durable_end = DecodeFixed64(slot + 8);
  return true;
}

}  // namespace

std::string EncodeMeta(uint64_t sequence, uint64_t durable_end) {
  std::string slot;
  PutFixed64(&slot, sequence);
  PutFixed64(&slot, durable_end);
  // Pads 16 bytes to 28, so the crc lands in the slot's last four bytes.
  slot.append(kMetaSlotSize - 4 - slot.size(), '\0');
  PutFixed32(&slot, Crc32(slot.data(), slot.size()));
  return slot;
}

std::string EncodeHeader(uint64_t durable_end) {
  std::string header = FixedHeader(kVersion);
  header.append(kMetaSlotOffset[0] - header.size(), '\0');
  header += EncodeMeta(0, durable_end);
  // Sequence 1 puts this slot in force; sequence 2 then maps to slot 0, leaving this one intact
  // while that is written.
  header += EncodeMeta(1, durable_end);
  return header;
}

bool IsUnwrittenBox(const uint8_t *data, size_t size) {
  if (size > kHeaderSize) return false;
  const std::string header = EncodeHeader(kHeaderSize);
  // Only a full-length exact match counts as whole; an empty file passes the loop untouched and is
  // reported as unwritten.
  bool whole = size == kHeaderSize;
  for (size_t i = 0; i < size; ++i) {
    uint8_t expected = static_cast<uint8_t>(header[i]);
    if (data[i] != expected && data[i] != 0) return false;
    if (data[i] != expected) whole = false;
  }
  return !whole;
}

HeaderStatus ReadHeader(const uint8_t *data, size_t size, Header *header) {
  // The size test comes first, since the other tests read up to byte 15.
  if (size < kFixedHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
      DecodeFixed16(data + 10) != 0 || DecodeFixed32(data + 12) != Crc32(data, 12))
    return HeaderStatus::kNotABox;
  header->version = DecodeFixed16(data + 8);
  if (header->version == kVersion1) {
    header->log_start = kHeaderSizeV1;
    header->sequence = 0;
    header->durable_end = 0;
    return HeaderStatus::kOk;
  }
  if (header->version != kVersion) return HeaderStatus::kNotABox;
  if (size < kHeaderSize) return HeaderStatus::kNoMeta;
  header->log_start = kHeaderSize;
  uint64_t sequence[2] = {0, 0}, durable_end[2] = {0, 0};
  bool valid[2];
  for (int i = 0; i < 2; ++i)
    valid[i] = ReadMeta(data + kMetaSlotOffset[i], &sequence[i], &durable_end[i]);
  if (!valid[0] && !valid[1]) {
    // Both torn: nothing is known to be synced, and the log is read from
    // its first record by the torn-tail rules.
    header->sequence = 0;
    header->durable_end = header->log_start;
    header->slots_agree = false;
    return HeaderStatus::kOk;
  }
  // Slot 1 wins if slot 0 is invalid or if both are valid and its sequence is higher; equal
  // sequences leave slot 0 in force.
  int in_force = !valid[0] || (valid[1] && sequence[1] > sequence[0]) ? 1 : 0;
  header->sequence = sequence[in_force];
  header->durable_end = durable_end[in_force];
  header->slots_agree = valid[0] && valid[1] && durable_end[0] == durable_end[1];
  header->older_valid = valid[0] && valid[1] && durable_end[0] != durable_end[1];
  // These two are meaningful only with older_valid set; a slot that failed its check leaves zeros
  // here.
  header->older_sequence = sequence[1 - in_force];
  header->older_durable_end = durable_end[1 - in_force];
  return HeaderStatus::kOk;
}

uint32_t RecordCrc(const uint8_t *length_type_payload, size_t payload_length) {
  // The 5 is the four length bytes plus the type byte.
  return Crc32(length_type_payload, 5 + payload_length);
}

size_t BeginRecord(std::string *out, RecordType type) {
  // An offset is returned because appending the payload may move the string's buffer.
  size_t record = out->size();
  out->append(8, '\0');
  out->push_back(static_cast<char>(type));
  return record;
}

void SealRecord(char *frame, RecordType type, size_t payload_length) {
  // Length and type must be stored before the crc, which covers them.
  EncodeFixed32(frame + 4, static_cast<uint32_t>(payload_length));
  frame[8] = static_cast<char>(type);
  EncodeFixed32(frame, RecordCrc(reinterpret_cast<const uint8_t *>(frame + 4), payload_length));
}

void FinishRecord(std::string *out, size_t record) {
  // The payload is taken to run to the end of out, so a record must be finished before another
  // begins: one at 100 with out at 129 bytes has 129 - 100 - 9 = 20.
  size_t payload_length = out->size() - record - kFrameSize;
  char *frame = &(*out)[record];
  SealRecord(frame, static_cast<RecordType>(frame[8]), payload_length);
}

void AppendRecord(std::string *out, RecordType type, const std::string &payload) {
  size_t record = BeginRecord(out, type);
  out->append(payload);
  FinishRecord(out, record);
}

}  // namespace zdtm
