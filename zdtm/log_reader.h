// Reads the records of a box file's log, one at a time, and decides where
// the log ends: it tells a torn tail (what a write cut short by a kill or a
// power cut leaves) from corruption.
//
// Version 2: records before the durable end (the header's meta slot) must
// check out and that end must fall between batches, else the box is
// corrupt; after it, the log ends at the first record that does not check
// out.  A file cut short before its durable end ends at the record the cut
// runs through.  Each record's crc is computed once, so telling the two apart costs
// one pass over the file whatever its bytes.
//
// Version 1 has no durable end: a record that does not check out is
// corruption if a run of records that check out starts after it and reaches
// the end of the file or the zero bytes that end it (as a closed or killed
// version 1 writer left it), and a torn tail otherwise.  That too is one
// pass, from the end of the file back.

#ifndef ZDTM_LOG_READER_H_
#define ZDTM_LOG_READER_H_

#include <cstddef>
#include <cstdint>

#include "byte_source.h"
#include "format.h"

namespace zdtm {

// One record of the log: its payload lies after its frame in bytes.
struct Record {
  RecordType type;
  uint64_t offset;     // of the record's frame in the file
  size_t length;       // of its payload
  uint64_t log_start;  // no value lies before this offset
  const ByteSource *bytes;
};

class LogReader {
 public:
  enum Result { kRecord, kEnd, kCorrupt };

  // bytes: the whole file, header included; header is what ReadHeader
  // found in it.
  LogReader(const ByteSource &bytes, const Header &header)
      : bytes_(bytes), header_(header), offset_(header.log_start) {}

  // The next record.  kEnd: the log ends at offset(); any bytes after it
  // are a torn tail.  kCorrupt: offset() is where the damage was found.
  Result Next(Record *record);
  uint64_t offset() const { return offset_; }
  // The whole file, as given.
  const ByteSource &bytes() const { return bytes_; }
  // Whether the damage found was a durable end inside a record: a meta
  // slot naming an end that no writer named.
  bool end_inside_record() const { return end_inside_record_; }

 private:
  // Whether a record that checks out starts at offset; its payload length
  // if so.
  bool CheckedOut(uint64_t offset, size_t *length) const;
  // Whether the record at offset, by the length its frame claims, runs
  // past the end of the file (or its frame does).
  bool RunsPastEnd(uint64_t offset) const;
  // Version 1: whether a run of records that check out starts somewhere
  // after offset and reaches the end of the file or its trailing zeros.
  bool RunToEndFollows(uint64_t offset) const;

  // The byte at offset (which lies in the file), or -1 where it cannot be
  // read.
  int ByteAt(uint64_t offset) const;

  const ByteSource &bytes_;
  Header header_;
  uint64_t offset_;
  uint64_t batch_start_ = 0;  // the first record since the last commit, if any
  bool end_inside_record_ = false;
};

}  // namespace zdtm

#endif  // ZDTM_LOG_READER_H_
