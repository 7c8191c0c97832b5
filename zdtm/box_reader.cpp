// A box opened for reading only (see box_reader.h).

#include "box_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "box_file.h"
#include "format.h"
#include "replay.h"
#include "zdtm.h"

namespace zdtm {

std::unique_ptr<BoxReader> BoxReader::Open(const std::string &path, OpenError *error) {
  std::string resolved;
  OpenRefusal refusal;
  int fd = OpenLocked(path, false, &resolved, &refusal);
  if (fd < 0) {
    RefuseOpen(error, refusal);
    return nullptr;
  }
  std::unique_ptr<BoxReader> reader(new BoxReader());
  reader->fd_ = fd;
  if (!reader->Load(path, error)) return nullptr;
  return reader;
}

BoxReader::~BoxReader() {
  if (fd_ >= 0) close(fd_);
}

bool BoxReader::Load(const std::string &path, OpenError *error) {
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    int stat_error = errno;
    return Refuse(error, ZDTM_FILE_NOT_FOUND, std::strerror(stat_error));
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size >= kPendingBit) return Refuse(error, ZDTM_NO_MEMORY, "too large");
  file_ = std::make_unique<FileBytes>(fd_, size);
  bytes_ = file_.get();
  if (size <= kHeaderSize) {
    uint8_t start[kHeaderSize];
    if (int read_error = file_->Copy(0, static_cast<size_t>(size), start))
      return RefuseErrno(error, read_error);
    // What a maker killed while it wrote a new box's header leaves, where
    // boxes are made under their own name: an empty box.  Elsewhere a file
    // this short is no box.
    if (IsUnwrittenBox(start, static_cast<size_t>(size)) && MadeWithoutLinks(path, fd_)) {
      unwritten_ = EncodeHeader(kHeaderSize);
      memory_ = std::make_unique<MemoryBytes>(reinterpret_cast<const uint8_t *>(unwritten_.data()),
                                              unwritten_.size());
      bytes_ = memory_.get();
    }
  }
  Header header;
  if (!ReplayBox(*bytes_, &cards_, &end_, &header, error)) return false;
  version_ = header.version;
  return true;
}

uint64_t BoxReader::LiveSize() const { return kHeaderSize + cards_.LiveSize() + kFrameSize; }

int BoxReader::ReadValue(const Field &field, uint64_t at, size_t size, uint8_t *into) const {
  if (at > field.length() || field.length() - at < size) return EINVAL;
  return bytes_->Copy(field.offset() + at, size, into);
}

bool FieldCursor::Start(const CardTable &cards, uint16_t number) {
  listed_ = nullptr;
  next_ = 0;
  failed_ = false;
  if (!cards.Contains(number)) return false;
  Record record = cards.CardRecord(number, &listed_);
  if (listed_ != nullptr) return true;
  uint16_t card = 0;
  // The record checked out when it was read; one that does not parse now,
  // or holds another count of fields, is a file changed underneath.
  failed_ = record.bytes == nullptr || !walk_.Start(record, &card) ||
            walk_.count() != cards.FieldCount(number);
  return true;
}

int FieldCursor::Next(Field *field) {
  if (failed_) return -1;
  if (listed_ != nullptr) {
    if (next_ == listed_->size()) return 0;
    *field = (*listed_)[next_++];
    return 1;
  }
  bool is_inline = false;
  switch (walk_.Next(field, &is_inline)) {
    case FieldWalk::kField:
      return 1;
    case FieldWalk::kEnd:
      return 0;
    case FieldWalk::kBad:
      break;
  }
  failed_ = true;
  return -1;
}

}  // namespace zdtm
