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
#include "replay.h"
#include "test_hooks.h"
#include "zdtm.h"

namespace zdtm {

namespace {

// The result code for a failed open, create or write: the one place an
// errno value becomes what the C caller sees.
int CodeFor(int error) {
  switch (error) {
    case 0:
      return ZDTM_OK;
    case ENOENT:
    case ENOTDIR:
      return ZDTM_DRIVE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
      return ZDTM_PROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EIO:  // the storage failed to keep what was written
      return ZDTM_NO_MEMORY;
    default:
      return ZDTM_FILE_NOT_FOUND;
  }
}

// Fill in an OpenError; false, for a caller to return.
bool Refuse(OpenError *error, int code, std::string message) {
  error->code = code;
  error->message = std::move(message);
  return false;
}
bool RefuseErrno(OpenError *error, int error_number) {
  return Refuse(error, CodeFor(error_number), std::strerror(error_number));
}

// Fills in an OpenError for what OpenLocked refused.
bool RefuseOpen(OpenError *error, const OpenRefusal &refusal) {
  switch (refusal.why) {
    case OpenRefusal::kErrno:
      break;
    case OpenRefusal::kNoSuchFile:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "no such file");
    case OpenRefusal::kNotAFile:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box (not a regular file)");
    case OpenRefusal::kInUse:
      return Refuse(error, ZDTM_PROTECTED, "in use");
    case OpenRefusal::kKeepsChanging:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "cannot be opened");
  }
  return RefuseErrno(error, refusal.error);
}

}  // namespace

uint64_t Box::MaxReadableSize() { return std::string().max_size(); }

Box::Box(int fd, std::string path, Mode mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}

Box::~Box() {
  writer_.reset();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Box> Box::Open(const std::string &path, Mode mode, OpenError *error) {
  std::string resolved;
  OpenRefusal refusal;
  int fd = OpenLocked(path, mode == kReadWrite, &resolved, &refusal);
  if (fd < 0) {
    RefuseOpen(error, refusal);
    return nullptr;
  }
  std::unique_ptr<Box> box(new Box(fd, resolved, mode));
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
  if (mode_ == kReadOnly) {
    // A reader reads the box into memory of its own, where a writer beside
    // it, which may cut the file short, cannot take it away: at most
    // MaxReadableSize() bytes (about 1 GiB in a 32-bit process).
    if (size > MaxReadableSize())
      return Refuse(
          error, ZDTM_NO_MEMORY,
          "too large to read here (over " + std::to_string(MaxReadableSize()) + " bytes)");
    if (int read_error = ReadWhole(fd_, &view_)) return RefuseErrno(error, read_error);
    if (IsUnwrittenBox(reinterpret_cast<const uint8_t *>(view_.data()), view_.size()) &&
        MadeWithoutLinks(path_, fd_))
      view_ = EncodeHeader(kHeaderSize);
    bool read =
        Replay(reinterpret_cast<const uint8_t *>(view_.data()), view_.size(), error, &header);
    version_ = header.version;
    return read;
  }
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
  bytes_ = nullptr;  // a writer reads the file from here on
  bytes_size_ = 0;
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
  auto corrupt = [error](uint64_t offset) {
    return Refuse(error, ZDTM_FILE_NOT_FOUND, "corrupt at byte offset " + std::to_string(offset));
  };
  switch (ReadHeader(data, size, header)) {
    case HeaderStatus::kOk:
      break;
    case HeaderStatus::kNotABox:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box");
    case HeaderStatus::kNoMeta:
      return corrupt(kMetaSlotOffset[0]);
  }
  bytes_ = data;
  bytes_size_ = size;
  uint64_t damage = 0;
  bool end_inside_record = false;
  if (ReplayFrom(*header, &damage, &end_inside_record)) return true;
  if (!end_inside_record || !header->older_valid) return corrupt(damage);
  // The slot in force names an end inside a record, which no writer does:
  // the other slot's end is tried instead, and the next slot written
  // replaces the bad one.
  Header older = *header;
  older.sequence = header->older_sequence;
  older.durable_end = header->older_durable_end;
  older.older_valid = false;
  uint64_t older_damage = 0;
  if (!ReplayFrom(older, &older_damage, &end_inside_record)) return corrupt(damage);
  *header = older;
  return true;
}

bool Box::ReplayFrom(const Header &header, uint64_t *damage, bool *end_inside_record) {
  LogReader reader(bytes_, bytes_size_, header);
  end_ = header.log_start;
  committed_ = CardTable();
  committed_.set_source(this, header.log_start);
  if (ReplayLog(&reader, &committed_, &end_, damage)) {
    pending_.Reset();
    return true;
  }
  *end_inside_record = reader.end_inside_record();
  return false;
}

int Box::CheckWritable() const {
  if (mode_ != kReadWrite || !opener_.Here(false)) return ZDTM_PROTECTED;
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
  int error = 0;
  int compacted = 0;
  if (mode_ == kReadWrite && !opener_.Here(true)) {
    // A forked child's copy of its parent's box: the writer goes without
    // a commit, a sync or a cut, and the descriptor's close leaves the
    // lock with the parent's.
    writer_.reset();
    close(fd_);
    fd_ = -1;
    if (compaction != nullptr) *compaction = 0;
    return ZDTM_PROTECTED;
  }
  if (mode_ == kReadWrite) {
    error = FinishWriting(&compacted);
    writer_.reset();
  }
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
  const uint8_t *bytes = nullptr;
  if (bytes_ == nullptr) return ReadAt(fd_, field.offset(), field.length(), value);
  if (int error = ReadRecordBytes(field.offset(), field.length(), &bytes)) return error;
  value->assign(reinterpret_cast<const char *>(bytes), field.length());
  return 0;
}

// The file's bytes in memory, a reader's or those being replayed, or else a
// copy read from the file.
int Box::ReadRecordBytes(uint64_t offset, size_t size, const uint8_t **bytes) const {
  if (bytes_ != nullptr) {
    if (offset > bytes_size_ || bytes_size_ - offset < size) return EIO;
    *bytes = bytes_ + offset;
    return 0;
  }
  if (int error = ReadAt(fd_, offset, size, &record_bytes_)) return error;
  *bytes = reinterpret_cast<const uint8_t *>(record_bytes_.data());
  return 0;
}

}  // namespace zdtm
