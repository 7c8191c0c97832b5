// One open box: the card operations on its changes, and its file opened,
// replayed, committed to and compacted at their times (see box.h).

#include "box.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "box_file.h"
#include "compaction.h"
#include "format.h"
#include "log_reader.h"
#include "new_box_file.h"
#include "replay.h"
#include "test_hooks.h"
#include "zdtm.h"

namespace zdtm {

Box::Box(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

Box::~Box() {
  writer_.reset();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Box> Box::Open(const std::string &path, Mode, OpenError *error) {
  std::string resolved;
  OpenRefusal refusal;
  int fd = OpenLocked(path, true, &resolved, &refusal);
  if (fd < 0) {
    RefuseOpen(error, refusal);
    return nullptr;
  }
  std::unique_ptr<Box> box(new Box(fd, resolved));
  if (!box->Load(error)) return nullptr;
  return box;
}

bool Box::Load(OpenError *error) {
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    int stat_error = errno;
    return Refuse(error, ZDTM_FILE_NOT_FOUND, std::strerror(stat_error));
  }
  size_t size = static_cast<size_t>(info.st_size);
  if (static_cast<uint64_t>(info.st_size) != size || size >= kPendingBit)
    return Refuse(error, ZDTM_NO_MEMORY, "too large");
  Header header;
  if (size <= kHeaderSize) {
    std::string start;
    if (int read_error = ReadAt(fd_, 0, size, &start)) return RefuseErrno(error, read_error);
    // A creation cut short, where boxes are made under their own name;
    // elsewhere a file this short is no box (one cut short, say).
    if (IsUnwrittenBox(reinterpret_cast<const uint8_t *>(start.data()), start.size()) &&
        MadeWithoutLinks(path_, fd_)) {
      if (int write_error = WriteNewHeader()) return RefuseErrno(error, write_error);
      size = kHeaderSize;
    }
  }
  if (size < kFixedHeaderSize) return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box");

  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) return RefuseErrno(error, errno);
  bool replayed = Replay(static_cast<const uint8_t *>(map), size, error, &header);
  munmap(map, size);
  if (!replayed) return false;
  version_ = header.version;
  if (header.version == kVersion1) return ConvertToCurrentVersion(error);
  writer_ = std::make_unique<LogWriter>(fd_, end_, header);
  if (int cut = writer_->CutTail(size)) return RefuseErrno(error, cut);
  return true;
}

// The header of a new box made under its own name, written whole over what
// its maker wrote of it before it was killed, and synced with its name.
// Should its sync fail, the header is cut off again: the page cache would
// hold it whole, as written, where the disk may not, and the next open would
// take the file for a box made long ago.
int Box::WriteNewHeader() {
  const std::string header = EncodeHeader(kHeaderSize);
  int error = WriteAt(fd_, header.data(), header.size(), 0);
  if (error == 0) error = SyncFile(fd_, false);
  if (error != 0) {
    if (ftruncate(fd_, 0) == 0) fsync(fd_);
    return error;
  }
  return SyncDirectory(path_);
}

// A writer of a version 1 box writes it anew in the current version, as a
// compaction does, and goes on with the new file, locked before it took the
// old one's place.
bool Box::ConvertToCurrentVersion(OpenError *error) {
  int fd = -1;
  if (int rewrite = RewriteBox(path_, fd_, committed_, *this, &fd)) {
    // The box stays as it was, for readers; no writer can go on with it.
    if (rewrite == EMLINK)
      return Refuse(error, ZDTM_PROTECTED, "version 1 box with other hard links: not converted");
    return RefuseErrno(error, rewrite);
  }
  close(fd_);
  fd_ = fd;
  committed_ = CardTable();
  return Load(error);
}

bool Box::Replay(const uint8_t *data, size_t size, OpenError *error, Header *header) {
  MemoryBytes bytes(data, size);
  if (!ReplayBox(bytes, &committed_, &end_, header, error)) return false;
  // The mapping goes after the replay: the cards are read from the file.
  committed_.set_source(this, header->log_start);
  pending_.Reset();
  return true;
}

int Box::CheckWritable() const {
  if (!opener_.Here(false)) return ZDTM_PROTECTED;
  int failed = writer_->failure();
  return failed == 0 ? ZDTM_OK : CodeFor(failed);
}

int Box::Create(uint16_t number) {
  if (int refused = CheckWritable()) return refused;
  if (pending_.Exists(number)) return ZDTM_EXISTS;
  pending_.Create(number);
  return ZDTM_OK;
}

int Box::Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  if (int refused = CheckWritable()) return refused;
  if (!pending_.Exists(number)) return ZDTM_DATA_NOT_FOUND;
  if (length > kMaxValueLength) return ZDTM_NO_MEMORY;
  int error = pending_.Write(number, tag, data, length);
  return error == 0 ? ZDTM_OK : CodeFor(error);
}

int Box::Delete(uint16_t number) {
  if (int refused = CheckWritable()) return refused;
  if (!pending_.Exists(number)) return ZDTM_DATA_NOT_FOUND;
  pending_.Delete(number);
  return ZDTM_OK;
}

int Box::Copy(uint16_t source, uint16_t *destination) {
  if (int refused = CheckWritable()) return refused;
  if (!pending_.Exists(source)) return ZDTM_DATA_NOT_FOUND;
  uint16_t number = *destination;
  if (number == 0) {
    int lowest = pending_.LowestFree(1, kLastCardNumber);
    if (lowest < 0) return ZDTM_NO_MEMORY;
    number = static_cast<uint16_t>(lowest);
  } else if (pending_.Exists(number)) {
    return ZDTM_EXISTS;
  }
  if (int error = pending_.Copy(source, number)) return CodeFor(error);
  if (int error = Commit()) {
    // The file is as it was at the last commit, and the changes as they
    // were before this call.
    pending_.UndoCopy();
    return CodeFor(error);
  }
  *destination = number;
  return ZDTM_OK;
}

// Appends the pending changes as a batch; on failure the file is as it
// was, and so are the changes.
int Box::Commit() {
  if (pending_.empty()) return 0;
  Pending::Batch batch;
  try {
    batch = pending_.EncodeBatch(end_);
  } catch (const std::bad_alloc &) {
    return ENOMEM;
  }
  if (end_ + batch.size >= kPendingBit) return EFBIG;
  if (int error = writer_->Append(batch.data, batch.size)) return error;
  end_ = writer_->end();
  pending_.CommitTo(&committed_);
  return 0;
}

int Box::Close(int *compaction) {
  int compacted = 0;
  if (!opener_.Here(true)) {
    // A forked child's copy of its parent's box: the writer goes without
    // a commit, a sync or a cut, and the descriptor's close leaves the
    // lock with the parent's.
    writer_.reset();
    close(fd_);
    fd_ = -1;
    if (compaction != nullptr) *compaction = 0;
    return ZDTM_PROTECTED;
  }
  int error = FinishWriting(&compacted);
  writer_.reset();
  if (compaction != nullptr) *compaction = compacted;
  close(fd_);
  fd_ = -1;
  return CodeFor(error);
}

// Commits and syncs; then, if that went well and most of the file is dead,
// compacts it, with the outcome in *compaction.
int Box::FinishWriting(int *compaction) {
  int error = Commit();
  int closed = writer_->Close();
  if (error == 0) error = closed;
  if (error != 0) return error;
  // The box was renamed away or replaced by another process.
  if (!NamesFile(path_, fd_)) return ESTALE;
  uint64_t live = LiveSize();
  if (end_ > live && end_ - live > end_ / 2) *compaction = Compact();
  return 0;
}

uint64_t Box::LiveSize() const { return kHeaderSize + committed_.LiveSize() + kFrameSize; }

// Writes the live cards to a new file and swaps it in for the box.  On any
// failure, a full disk or otherwise, the old box stays as it is.
int Box::Compact() {
  int fd = -1;
  int error = RewriteBox(path_, fd_, committed_, *this, &fd);
  if (fd >= 0) close(fd);
  return error;
}

bool Box::CardFields(uint16_t number, Fields *fields) const {
  return committed_.Fields(number, fields) == 0;
}

bool Box::ReadValue(const Field &field, std::string *value) const {
  return Read(field, value) == 0;
}

int Box::Read(const Field &field, std::string *value) const {
  value->resize(field.length());
  return Copy(field.offset(), field.length(), reinterpret_cast<uint8_t *>(&(*value)[0]));
}

int Box::Copy(uint64_t offset, size_t size, uint8_t *into) const {
  size_t done = 0;
  int error = ReadUpTo(fd_, offset, reinterpret_cast<char *>(into), size, &done);
  if (error != 0) return error;
  return done == size ? 0 : EIO;  // the file ends before them
}

}  // namespace zdtm
