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

namespace zdtm {

// Why a box could not be opened: a result code and a message for people.
struct OpenError {
  int code = 0;
  std::string message;
};

class Box final : private RecordSource {
 public:
  enum Mode { kReadWrite, kReadOnly };

  // Opens the box at path, creating an empty one where no file is (in
  // kReadWrite mode only).  kReadWrite takes an exclusive lock, cuts off a
  // torn tail and removes what a killed compaction left; kReadOnly takes
  // no lock, reads the box as of its last commit into memory of its own
  // and never changes the file.
  static std::unique_ptr<Box> Open(const std::string &path, Mode mode, OpenError *error);
  // The largest box a reader reads (it holds the whole file in memory); a
  // larger one is refused with ZDTM_NO_MEMORY, "too large to read here".
  static uint64_t MaxReadableSize();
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
  // The file's format version (kVersion1 for a reader of an old box).
  uint16_t version() const { return version_; }
  // The size the file would have written afresh, as compaction writes it:
  // the header, the committed cards and one commit record.
  uint64_t LiveSize() const;

 private:
  Box(int fd, std::string path, Mode mode);
  // Reads the file from the open descriptor: the committed cards and, for a
  // writer, the cut of a torn tail.
  bool Load(OpenError *error);
  int WriteNewHeader();
  // Replays the log after the header, which it reads into *header.
  bool Replay(const uint8_t *data, size_t size, OpenError *error, Header *header);
  // Replays the log of bytes_ as header says; false with *damage set where
  // it is corrupt, and whether that is a durable end inside a record.
  bool ReplayFrom(const Header &header, uint64_t *damage, bool *end_inside_record);
  bool ConvertToCurrentVersion(OpenError *error);

  // These return 0 or an errno value.
  int Commit();
  int FinishWriting(int *compaction);
  int Compact();
  int Read(const Field &field, std::string *value) const;
  int ReadRecordBytes(uint64_t offset, size_t size, const uint8_t **bytes) const override;

  // Whether a card operation may go on here: ZDTM_OK; ZDTM_PROTECTED for
  // a reader or in a forked child (opener.h); or a failed sync's code.
  int CheckWritable() const;

  int fd_;
  std::string path_;  // resolved, for a writer
  Mode mode_;
  Opener opener_;
  uint64_t end_ = 0;  // end of the last committed batch
  uint16_t version_ = 0;
  std::unique_ptr<LogWriter> writer_;
  std::string view_;  // a reader's copy of the file
  // The file's bytes in memory: a reader's view, or those being replayed.
  const uint8_t *bytes_ = nullptr;
  size_t bytes_size_ = 0;
  mutable std::string record_bytes_;  // a writer's copy of a record read
  CardTable committed_;
  Pending pending_{&committed_};
};

}  // namespace zdtm

#endif  // ZDTM_BOX_H_
