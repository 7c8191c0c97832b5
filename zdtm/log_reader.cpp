#include "log_reader.h"

namespace zdtm {

bool LogReader::ValidAt(uint64_t offset, size_t *length) const {
  if (size_ - offset < kFrameSize) return false;
  const uint8_t *frame = data_ + offset;
  uint32_t payload = DecodeFixed32(frame + 4);
  uint8_t type = frame[8];
  if (type == 0 || type > kMaxRecordType) return false;
  if (payload > size_ - offset - kFrameSize) return false;
  if (RecordCrc(frame + 4, payload) != DecodeFixed32(frame)) return false;
  *length = payload;
  return true;
}

LogReader::Result LogReader::Next(Record *record) {
  if (offset_ >= size_) return kEnd;
  size_t length = 0;
  if (!ValidAt(offset_, &length)) {
    // A record that does not check out is the tail of a write cut short,
    // unless a valid record follows it somewhere.
    for (uint64_t later = offset_ + 1; later + kFrameSize <= size_; ++later) {
      size_t ignored;
      if (ValidAt(later, &ignored)) return kCorrupt;
    }
    return kTorn;
  }
  record->type = static_cast<RecordType>(data_[offset_ + 8]);
  record->offset = offset_;
  record->payload = data_ + offset_ + kFrameSize;
  record->length = length;
  offset_ += kFrameSize + length;
  return kRecord;
}

}  // namespace zdtm
