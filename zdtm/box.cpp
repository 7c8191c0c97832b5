// The box file: opening and locking it, replaying its log,
// committing batches to it and compacting it (see box.h).

#include "box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "box_file.h"
#include "format.h"
#include "log_reader.h"
#include "record_codec.h"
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

// Closes a descriptor when it goes out of scope, unless released.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd &) = delete;
  ScopedFd &operator=(const ScopedFd &) = delete;
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Reads size bytes of fd at offset into *out; 0 or an errno value.
int ReadAt(int fd, uint64_t offset, size_t size, std::string *out) {
  out->resize(size);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, &(*out)[done], size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file ends before them
    done += static_cast<size_t>(n);
  }
  return 0;
}

enum class Attempt { kLocked, kAgain, kRefused };

// One attempt at OpenLocked: opens path (creating it for a writer), checks
// that it is a regular file and, for a writer, locks it, checks that the
// locked file is still the one at path, and resolves path to *resolved.
// A reader takes no lock: it reads the box as it is when it opens it.
Attempt TryOpenLocked(const std::string &path, Box::Mode mode, ScopedFd *fd, std::string *resolved,
                      OpenError *error) {
  bool writer = mode == Box::kReadWrite;
  auto refuse = [error](int code, std::string message) {
    Refuse(error, code, std::move(message));
    return Attempt::kRefused;
  };
  auto refuse_errno = [error](int error_number) {
    RefuseErrno(error, error_number);
    return Attempt::kRefused;
  };
  fd->reset(OpenAboveStdio(path.c_str(), (writer ? O_RDWR : O_RDONLY) | O_NONBLOCK));
  if (fd->get() < 0) {
    int open_error = errno;
    if (open_error == ENOENT && writer) {
      int created = CreateWhole(path, EncodeHeader(kHeaderSize));
      if (created == 0 || created == EEXIST) return Attempt::kAgain;
      return refuse_errno(created);
    }
    if (open_error == ENOENT) return refuse(ZDTM_FILE_NOT_FOUND, "no such file");
    return refuse_errno(open_error);
  }
  struct stat opened;
  if (fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    return refuse(ZDTM_FILE_NOT_FOUND, "not a box (not a regular file)");
  fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  if (!writer) {
    *resolved = path;
    return Attempt::kLocked;
  }
  if (flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    int lock_error = errno;
    if (lock_error == EWOULDBLOCK) return refuse(ZDTM_PROTECTED, "in use");
    return refuse_errno(lock_error);
  }
  if (ResolvePath(path, resolved) != 0 || !NamesFile(*resolved, fd->get())) return Attempt::kAgain;
  RemoveLeftover(ReplacementName(*resolved, opened.st_ino));
  return Attempt::kLocked;
}

// Opens and locks the box file at path; the descriptor, or -1 with *error
// set, and for a writer the path resolved in *resolved.  Other processes
// can change what path names while this runs, so it tries again, a few
// times, when they did: a file can appear between a failed open and the
// create (which then gives way to it), and a writer can compact the box,
// renaming a new file over path, between the open and the lock (which then
// holds a file no longer at path).  Past a few attempts the path keeps
// changing under it, and it gives up.
int OpenLocked(const std::string &path, Box::Mode mode, std::string *resolved, OpenError *error) {
  constexpr int kAttempts = 4;
  ScopedFd fd;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (TryOpenLocked(path, mode, &fd, resolved, error)) {
      case Attempt::kLocked:
        return fd.release();
      case Attempt::kRefused:
        return -1;
      case Attempt::kAgain:
        break;
    }
  }
  Refuse(error, ZDTM_FILE_NOT_FOUND, "cannot be opened");
  return -1;
}

}  // namespace

Box::Box(int fd, std::string path, Mode mode) : fd_(fd), path_(std::move(path)), mode_(mode) {}

Box::~Box() {
  writer_.reset();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Box> Box::Open(const std::string &path, Mode mode, OpenError *error) {
  std::string resolved;
  int fd = OpenLocked(path, mode, &resolved, error);
  if (fd < 0) return nullptr;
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
  if (size < kFixedHeaderSize) return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box");
  Header header;
  if (mode_ == kReadOnly) {
    // A reader reads the box into memory of its own, where a writer beside
    // it, which may cut the file short, cannot take it away.
    if (int read_error = ReadWhole(fd_, &view_)) return RefuseErrno(error, read_error);
    bool read =
        Replay(reinterpret_cast<const uint8_t *>(view_.data()), view_.size(), error, &header);
    version_ = header.version;
    return read;
  }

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

// A writer of a version 1 box writes it anew in the current version, as a
// compaction does, and goes on with the new file, locked before it took the
// old one's place.
bool Box::ConvertToCurrentVersion(OpenError *error) {
  int fd = -1;
  if (int rewrite = Rewrite(&fd)) {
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
  LogReader reader(data, size, *header);
  std::vector<Record> batch;
  end_ = header->log_start;
  bytes_ = data;
  bytes_size_ = size;
  committed_.set_source(this, header->log_start);
  for (;;) {
    Record record;
    LogReader::Result result = reader.Next(&record);
    if (result == LogReader::kCorrupt) return corrupt(reader.offset());
    if (result == LogReader::kEnd) break;
    batch.push_back(record);
    if (record.type != kCommit) continue;
    for (const Record &done : batch)
      if (!Apply(done, &committed_)) return corrupt(done.offset);
    batch.clear();
    end_ = reader.offset();
  }
  pending_.Reset();
  return true;
}

int Box::Create(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (pending_.Exists(number)) return ZDTM_EXISTS;
  pending_.Replace(number, true);
  return ZDTM_OK;
}

int Box::Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (!pending_.Exists(number)) return ZDTM_DATA_NOT_FOUND;
  if (length > kMaxValueLength) return ZDTM_NO_MEMORY;
  return CodeFor(pending_.Write(number, tag, data, length));
}

int Box::Delete(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (!pending_.Exists(number)) return ZDTM_DATA_NOT_FOUND;
  pending_.Replace(number, false);
  return ZDTM_OK;
}

int Box::Copy(uint16_t source, uint16_t *destination) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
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
  uint64_t live = kHeaderSize + committed_.LiveSize() + kFrameSize;
  if (end_ > live && end_ - live > end_ / 2) *compaction = Compact();
  return 0;
}

// Writes the live cards to a new file and swaps it in for the box.  On any
// failure, a full disk or otherwise, the old box stays as it is.
int Box::Compact() {
  int fd = -1;
  int error = Rewrite(&fd);
  if (fd >= 0) close(fd);
  return error;
}

// Writes the live cards to a new file, locks it and swaps it in for the
// box; *fd gets its descriptor.
int Box::Rewrite(int *fd) {
  Replacement replacement;
  if (int error = replacement.Begin(path_, fd_)) return error;
  if (int error = WriteLiveCards(replacement.fd())) return error;
  if (flock(replacement.fd(), LOCK_EX | LOCK_NB) != 0) return errno;
  if (int error = replacement.SwapIn()) return error;
  *fd = replacement.Release();
  return 0;
}

namespace {

// Writes buffer at *written in fd, then empties it and moves *written on.
int WriteOut(int fd, std::string *buffer, uint64_t *written) {
  if (int error = WriteAt(fd, buffer->data(), buffer->size(), *written)) return error;
  if (!ZDTM_HOOK_COMPACT_WRITE()) return errno;
  *written += buffer->size();
  buffer->clear();
  return 0;
}

}  // namespace

// Where compaction put the values that listed cards use, which the later
// ones refer to instead of storing them again: old offset to new, or
// kNotWritten until the first card holding the value is written.
struct Box::Moved {
  std::unordered_map<uint64_t, uint64_t> to;
};

// Writes a box of the committed cards to fd, each value once: a card that
// shares its record with an earlier one is written as a copy of it, and a
// listed card's value already written is a reference.  Its header, written
// last, names its end as durable.
int Box::WriteLiveCards(int fd) const {
  std::string buffer = EncodeHeader(kHeaderSize);
  uint64_t written = 0;
  Moved moved;
  Fields fields;
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    uint16_t number = static_cast<uint16_t>(n);
    if (!committed_.Contains(number) || committed_.RecordOf(number) != CardTable::kNoRecord)
      continue;
    if (int error = committed_.Fields(number, &fields)) return error;
    for (const Field &field : fields) moved.to.emplace(field.offset(), kNotWritten);
  }
  std::unordered_map<uint64_t, uint16_t> first_with_record;
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    uint16_t number = static_cast<uint16_t>(n);
    if (!committed_.Contains(number)) continue;
    uint64_t record = committed_.RecordOf(number);
    if (record != CardTable::kNoRecord) {
      auto first = first_with_record.emplace(record, number);
      if (!first.second) {
        EncodeCopy(&buffer, first.first->second, number);
        continue;
      }
    }
    if (int error = EncodeLiveCard(number, written, &buffer, &moved)) return error;
    if (buffer.size() > (1u << 20))
      if (int error = WriteOut(fd, &buffer, &written)) return error;
  }
  EncodeCommit(&buffer);
  if (int error = WriteOut(fd, &buffer, &written)) return error;
  std::string header = EncodeHeader(written);
  return WriteAt(fd, header.data(), header.size(), 0);
}

// Appends a committed card as a kCard record to out, which is to be
// written at base: its values read from the file and put inline, but for
// those already written (in moved).
int Box::EncodeLiveCard(uint16_t number, uint64_t base, std::string *out, Moved *moved) const {
  Fields card;
  if (int error = committed_.Fields(number, &card)) return error;
  std::string arena, value;
  std::vector<Field> local;
  std::vector<PendingValue> values;
  std::vector<uint64_t> old_offsets;
  local.reserve(card.size());
  for (const Field &field : card) {
    auto to = moved->to.find(field.offset());
    if (to != moved->to.end() && to->second != kNotWritten) {
      local.emplace_back(field.tag, field.length(), to->second);
      continue;
    }
    if (int error = Read(field, &value)) return error;
    local.emplace_back(field.tag, field.length(), values.size() | kPendingBit);
    values.push_back({arena.size(), kNotWritten});
    old_offsets.push_back(field.offset());
    arena += value;
  }
  std::vector<const Field *> fields;
  for (const Field &field : local) fields.push_back(&field);
  EncodeFields(out, base, kCard, number, fields, arena, &values);
  for (size_t i = 0; i < values.size(); ++i) {
    auto to = moved->to.find(old_offsets[i]);
    if (to != moved->to.end()) to->second = values[i].file_offset;
  }
  return 0;
}

bool Box::CardFields(uint16_t number, Fields *fields) const {
  return committed_.Fields(number, fields) == 0;
}

bool Box::ReadValue(const Field &field, std::string *value) const {
  return Read(field, value) == 0;
}

int Box::Read(const Field &field, std::string *value) const {
  const uint8_t *bytes = nullptr;
  if (bytes_ != nullptr) {
    if (int error = ReadRecordBytes(field.offset(), field.length(), &bytes)) return error;
    value->assign(reinterpret_cast<const char *>(bytes), field.length());
    return 0;
  }
  return ReadAt(fd_, field.offset(), field.length(), value);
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
