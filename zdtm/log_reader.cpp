#include "log_reader.h"

#include <vector>

namespace zdtm {

bool LogReader::CheckedOut(uint64_t offset, size_t *length) const {
  if (offset > size_ || size_ - offset < kFrameSize) return false;
  const uint8_t *frame = data_ + offset;
  uint32_t payload = DecodeFixed32(frame + 4);
  uint8_t type = frame[8];
  if (type == 0 || type > kMaxRecordType) return false;
  if (payload > size_ - offset - kFrameSize) return false;
  if (RecordCrc(frame + 4, payload) != DecodeFixed32(frame)) return false;
  *length = payload;
  return true;
}

bool LogReader::RunsPastEnd(uint64_t offset) const {
  if (offset > size_ || size_ - offset < kFrameSize) return true;
  return DecodeFixed32(data_ + offset + 4) > size_ - offset - kFrameSize;
}

bool LogReader::RunToEndFollows(uint64_t offset) const {
  // The trailing zeros start at zeros; a run that reaches them or the end
  // of the file ends there.
  uint64_t zeros = size_;
  while (zeros > offset && data_[zeros - 1] == 0) --zeros;
  // reaches[p - offset]: a run from p reaches the end.  From the back, so
  // that a record's crc is computed only when what follows it reaches the
  // end too: at most once per offset, over a length that ends there.
  std::vector<bool> reaches(static_cast<size_t>(size_ - offset) + 1, false);
  for (uint64_t p = zeros; p-- > offset + 1;) {
    if (size_ - p < kFrameSize) continue;
    const uint8_t *frame = data_ + p;
    uint64_t end = p + kFrameSize + DecodeFixed32(frame + 4);
    if (frame[8] == 0 || frame[8] > kMaxRecordType || end > size_) continue;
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
      return size_ < durable && RunsPastEnd(offset_) ? kEnd : kCorrupt;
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
    if (offset_ >= size_) return kEnd;
    if (!CheckedOut(offset_, &length)) {
      if (header_.version == kVersion1 && RunToEndFollows(offset_)) return kCorrupt;
      return kEnd;
    }
  }
  record->type = static_cast<RecordType>(data_[offset_ + 8]);
  record->offset = offset_;
  record->payload = data_ + offset_ + kFrameSize;
  record->length = length;
  record->log_start = header_.log_start;
  offset_ += kFrameSize + length;
  if (record->type == kCommit)
    batch_start_ = 0;
  else if (batch_start_ == 0)
    batch_start_ = record->offset;
  return kRecord;
}

}  // namespace zdtm
