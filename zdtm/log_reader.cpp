#include "log_reader.h"

#include <vector>

namespace zdtm {

int LogReader::ByteAt(uint64_t offset) const {
  uint8_t byte = 0;
  return bytes_.Copy(offset, 1, &byte) == 0 ? byte : -1;
}

bool LogReader::CheckedOut(uint64_t offset, size_t *length) const {
  const uint64_t size = bytes_.Size();
  uint8_t frame[kFrameSize];
  if (offset > size || size - offset < kFrameSize || bytes_.Copy(offset, kFrameSize, frame) != 0)
    return false;
  uint32_t payload = DecodeFixed32(frame + 4);
  uint8_t type = frame[8];
  if (type == 0 || type > kMaxRecordType) return false;
  if (payload > bytes_.Size() - offset - kFrameSize) return false;
  uint32_t crc = 0;
  if (bytes_.Crc(offset + 4, 5 + uint64_t{payload}, &crc) != 0 || crc != DecodeFixed32(frame))
    return false;
  *length = payload;
  return true;
}

bool LogReader::RunsPastEnd(uint64_t offset) const {
  const uint64_t size = bytes_.Size();
  uint8_t frame[kFrameSize];
  if (offset > size || size - offset < kFrameSize || bytes_.Copy(offset, kFrameSize, frame) != 0)
    return true;
  return DecodeFixed32(frame + 4) > bytes_.Size() - offset - kFrameSize;
}

bool LogReader::RunToEndFollows(uint64_t offset) const {
  const uint64_t size = bytes_.Size();
  // The trailing zeros start at zeros; a run that reaches them or the end
  // of the file ends there.
  uint64_t zeros = size;
  while (zeros > offset && ByteAt(zeros - 1) == 0) --zeros;
  // reaches[p - offset]: a run from p reaches the end.  From the back, so
  // that a record's crc is computed only when what follows it reaches the
  // end too: at most once per offset, over a length that ends there.
  std::vector<bool> reaches(static_cast<size_t>(size - offset) + 1, false);
  for (uint64_t p = zeros; p-- > offset + 1;) {
    uint8_t frame[kFrameSize];
    if (size - p < kFrameSize || bytes_.Copy(p, kFrameSize, frame) != 0) continue;
    uint64_t end = p + kFrameSize + DecodeFixed32(frame + 4);
    if (frame[8] == 0 || frame[8] > kMaxRecordType || end > size) continue;
    if (end < zeros && !reaches[static_cast<size_t>(end - offset)]) continue;
    size_t length = 0;
    if (CheckedOut(p, &length)) reaches[static_cast<size_t>(p - offset)] = true;
  }
  for (uint64_t p = offset + 1; p < zeros; ++p)
    if (reaches[static_cast<size_t>(p - offset)]) return true;
  return false;
}

LogReader::Result LogReader::Next(Record *record) {
  const uint64_t durable = header_.durable_end;
  size_t length = 0;
  if (offset_ < durable) {
    // Synced: every record must check out and end by the durable end.  A
    // file that ends before its durable end was cut short by something
    // other than a crash (a truncation, a copy cut short): the batches it
    // still holds whole are kept, and the record the cut runs through ends
    // the log as a torn tail does.
    if (!CheckedOut(offset_, &length))
      return bytes_.Size() < durable && RunsPastEnd(offset_) ? kEnd : kCorrupt;
    if (offset_ + kFrameSize + length > durable) {
      end_inside_record_ = true;
      return kCorrupt;
    }
  } else {
    // The durable end falls between batches: else the batch before it is
    // damaged, at its first record.
    if (offset_ == durable && batch_start_ != 0) {
      offset_ = batch_start_;
      return kCorrupt;
    }
    if (offset_ >= bytes_.Size()) return kEnd;
    if (!CheckedOut(offset_, &length)) {
      if (header_.version == kVersion1 && RunToEndFollows(offset_)) return kCorrupt;
      return kEnd;
    }
  }
  record->type = static_cast<RecordType>(ByteAt(offset_ + 8));
  record->offset = offset_;
  record->length = length;
  record->log_start = header_.log_start;
  record->bytes = &bytes_;
  offset_ += kFrameSize + length;
  if (record->type == kCommit)
    batch_start_ = 0;
  else if (batch_start_ == 0)
    batch_start_ = record->offset;
  return kRecord;
}

}  // namespace zdtm
