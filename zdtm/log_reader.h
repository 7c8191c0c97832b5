// Reads the records of a box file's log, one at a time, and tells a torn
// tail (a write cut short: nothing valid follows) from corruption (a bad
// record with valid records after it).

#ifndef ZDTM_LOG_READER_H_
#define ZDTM_LOG_READER_H_

#include <cstddef>
#include <cstdint>

#include "format.h"

namespace zdtm {

struct Record {
  RecordType type;
  uint64_t offset;         // of the record's frame in the file
  const uint8_t *payload;  // points into the reader's data
  size_t length;
};

class LogReader {
 public:
  enum Result { kRecord, kEnd, kTorn, kCorrupt };

  // data and size cover the whole file, header included.
  LogReader(const uint8_t *data, size_t size)
      : data_(data), size_(size), offset_(kHeaderSize) {}

  // The next record.  kTorn and kCorrupt leave offset() at the first byte
  // that does not form a record.
  Result Next(Record *record);
  uint64_t offset() const { return offset_; }

 private:
  // Whether a valid record starts at offset; its payload length if so.
  bool ValidAt(uint64_t offset, size_t *length) const;

  const uint8_t *data_;
  size_t size_;
  uint64_t offset_;
};

}  // namespace zdtm

#endif  // ZDTM_LOG_READER_H_
