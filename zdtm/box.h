// One open box: its file (opened and locked, replayed, committed to and
// compacted, through box_file.h, replay.h, log_writer.h and compaction.h),
// the index of its committed cards, and the changes made since the last
// commit.
//
// Changes are kept in memory (pending.h) until a commit, which appends them
// to the file as one batch, its records stored before its commit record
// (log_writer.h): a _CardCopy that succeeds commits, and so does Close.

#ifndef ZDTM_BOX_H_
#define ZDTM_BOX_H_

#include <cstdint>
#include <memory>
#include <string>

#include "card_table.h"
#include "log_writer.h"
#include "opener.h"
#include "pending.h"
#include "replay.h"

namespace zdtm {

class Box final : private ByteSource {
 public:
  // A box is opened for writing; a reader is a BoxReader (box_reader.h).
  enum Mode { kReadWrite };

  // Opens the box at path, creating an empty one where no file is: takes
  // an exclusive lock, cuts off a torn tail and removes what a killed
  // compaction left.
  static std::unique_ptr<Box> Open(const std::string &path, Mode mode, OpenError *error);
  ~Box();
  Box(const Box &) = delete;
  Box &operator=(const Box &) = delete;

  // The card operations; each returns a result code.  After a sync of the
  // box has failed they all fail with its code (LogWriter::failure), until
  // the box is closed and opened again.  In a process other than the one
  // that opened the box (a forked child) they answer ZDTM_PROTECTED and
  // change nothing, and Close only lets the memory go (opener.h).
  int Create(uint16_t number);
  int Write(uint16_t number, uint32_t tag, const void *data, uint32_t length);
  int Copy(uint16_t source, uint16_t *destination);
  int Delete(uint16_t number);
  // Commits, syncs and, when most of the file is dead, compacts it; returns
  // the result code of the commit and sync, or ZDTM_FILE_NOT_FOUND when the
  // path no longer names the box's file (then it is not compacted).  A compaction that fails
  // leaves the box as it was and is no error for the result code;
  // *compaction, when given, gets its errno value (0 when it succeeded or
  // was not needed).  The box is closed afterwards whatever the result.
  int Close(int *compaction = nullptr);

  // The committed cards, for readers.
  const CardTable &cards() const { return committed_; }
  // Reads a committed card's fields, and a committed field's value; false
  // on a read error.
  bool CardFields(uint16_t number, Fields *fields) const;
  // Calls visit(field) for each of a committed card's fields, keeping none;
  // false on a read error.
  template <typename Visit>
  bool VisitCardFields(uint16_t number, Visit visit) const {
    return committed_.VisitFields(number, visit) == 0;
  }
  bool ReadValue(const Field &field, std::string *value) const;
  // The file's size up to its last commit.
  uint64_t size() const { return end_; }
  // The file's format version.
  uint16_t version() const { return version_; }
  // The size the file would have written afresh, as compaction writes it:
  // the header, the committed cards and one commit record.
  uint64_t LiveSize() const;

 private:
  Box(int fd, std::string path);
  // Reads the file from the open descriptor: the committed cards and, for a
  // writer, the cut of a torn tail.
  bool Load(OpenError *error);
  int WriteNewHeader();
  // Replays the log of the file mapped at data, which the header starts;
  // the header into *header.
  bool Replay(const uint8_t *data, size_t size, OpenError *error, Header *header);
  bool ConvertToCurrentVersion(OpenError *error);

  // These return 0 or an errno value.
  int Commit();
  int FinishWriting(int *compaction);
  int Compact();
  int Read(const Field &field, std::string *value) const;
  // The committed records, read from the file (ByteSource).
  uint64_t Size() const override { return end_; }
  int Copy(uint64_t offset, size_t size, uint8_t *into) const override;

  // Whether a card operation may go on here: ZDTM_OK; ZDTM_PROTECTED in a
  // forked child (opener.h); or a failed sync's code.
  int CheckWritable() const;

  int fd_;
  std::string path_;  // resolved
  Opener opener_;
  uint64_t end_ = 0;  // end of the last committed batch
  uint16_t version_ = 0;
  std::unique_ptr<LogWriter> writer_;
  CardTable committed_;
  Pending pending_{&committed_};
};

}  // namespace zdtm

#endif  // ZDTM_BOX_H_
