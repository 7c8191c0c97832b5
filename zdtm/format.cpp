#include "format.h"

#include <zlib.h>

namespace zdtm {

namespace {

uint32_t Crc(const void *data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef *bytes = static_cast<const Bytef *>(data);
  // crc32 takes its length as a uInt; feed large buffers in pieces.
  while (size > 0) {
    uInt piece = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::string EncodeHeader() {
  std::string header(kMagic, sizeof kMagic);
  PutFixed16(&header, kVersion);
  PutFixed16(&header, 0);
  PutFixed32(&header, Crc(header.data(), header.size()));
  return header;
}

bool CheckHeader(const uint8_t *data, size_t size) {
  if (size < kHeaderSize) return false;
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  if (DecodeFixed16(data + 8) != kVersion || DecodeFixed16(data + 10) != 0)
    return false;
  return DecodeFixed32(data + 12) == Crc(data, 12);
}

uint32_t RecordCrc(const uint8_t *length_type_payload, size_t payload_length) {
  return Crc(length_type_payload, 5 + payload_length);
}

size_t BeginRecord(std::string *out, RecordType type) {
  size_t record = out->size();
  out->append(8, '\0');
  out->push_back(static_cast<char>(type));
  return record;
}

void FinishRecord(std::string *out, size_t record) {
  size_t payload_length = out->size() - record - kFrameSize;
  char *frame = &(*out)[record];
  EncodeFixed32(frame + 4, static_cast<uint32_t>(payload_length));
  EncodeFixed32(frame, RecordCrc(reinterpret_cast<const uint8_t *>(frame + 4),
                                 payload_length));
}

void AppendRecord(std::string *out, RecordType type, const std::string &payload) {
  size_t record = BeginRecord(out, type);
  out->append(payload);
  FinishRecord(out, record);
}

}  // namespace zdtm
