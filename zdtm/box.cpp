#include "box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "format.h"
#include "log_reader.h"
#include "zdtm.h"

namespace zdtm {

namespace {

constexpr uint64_t kPendingBit = uint64_t{1} << 63;

// The result code for a failed open, create or write.
int CodeFor(int error) {
  switch (error) {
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

std::string DirectoryOf(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void SyncDirectory(const std::string &path) {
  int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

bool WriteAll(int fd, const char *data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Makes an empty box at path without ever showing a half-written one: the
// header goes to a temporary file that is then linked into place.  Returns
// 0, EEXIST when a file appeared at path meanwhile, or the errno.
int CreateEmpty(const std::string &path) {
  std::string temp = path + ".new-XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return errno;
  std::string header = EncodeHeader();
  int error = 0;
  if (!WriteAll(fd, header.data(), header.size(), 0) ||
      fchmod(fd, 0666 & ~CurrentUmask()) != 0 || fsync(fd) != 0)
    error = errno;
  close(fd);
  if (error == 0 && link(temp.c_str(), path.c_str()) != 0) error = errno;
  unlink(temp.c_str());
  if (error == 0) SyncDirectory(path);
  return error;
}

// Reads the fields of a kCard or kUpdate payload.  offset is the record's
// place in the file; inline values get their file offsets, references must
// point before the record.
bool ParseFields(const Record &record, uint16_t *number, Fields *fields) {
  const uint8_t *at = record.payload;
  const uint8_t *end = record.payload + record.length;
  uint64_t payload_offset = record.offset + kFrameSize;
  uint64_t count = 0;
  if (end - at < 2) return false;
  *number = DecodeFixed16(at);
  at += 2;
  if (!GetVarint(&at, end, &count) || count > static_cast<uint64_t>(end - at) / 5)
    return false;
  fields->clear();
  fields->reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    Field field;
    uint64_t header = 0;
    if (end - at < 4) return false;
    std::memcpy(&field.tag, at, 4);
    at += 4;
    if (!GetVarint(&at, end, &header) || (header >> 1) > kMaxValueLength)
      return false;
    field.length = static_cast<uint32_t>(header >> 1);
    if (header & 1) {
      if (!GetVarint(&at, end, &field.offset) || field.offset < kHeaderSize ||
          field.offset > record.offset || record.offset - field.offset < field.length)
        return false;
    } else {
      if (static_cast<uint64_t>(end - at) < field.length) return false;
      field.offset = payload_offset + static_cast<uint64_t>(at - record.payload);
      at += field.length;
    }
    fields->push_back(field);
  }
  return at == end;
}

// Sets one field on a card: an existing tag keeps its place.
void SetField(Fields *fields, const Field &field) {
  for (Field &existing : *fields) {
    if (existing.tag == field.tag) {
      existing = field;
      return;
    }
  }
  fields->push_back(field);
}

// Applies one committed record to the table; false if it does not make
// sense there (a record that checks out but names a missing card).
bool Apply(const Record &record, CardTable *table) {
  uint16_t number = 0;
  Fields fields;
  switch (record.type) {
    case kCard:
      if (!ParseFields(record, &number, &fields)) return false;
      table->Put(number, std::move(fields));
      return true;
    case kUpdate: {
      if (!ParseFields(record, &number, &fields)) return false;
      const Fields *existing = table->Find(number);
      if (existing == nullptr) return false;
      Fields updated = *existing;
      for (const Field &field : fields) SetField(&updated, field);
      table->Put(number, std::move(updated));
      return true;
    }
    case kCopy: {
      if (record.length != 4) return false;
      const Fields *source = table->Find(DecodeFixed16(record.payload));
      if (source == nullptr) return false;
      table->Put(DecodeFixed16(record.payload + 2), *source);
      return true;
    }
    case kDelete:
      if (record.length != 2) return false;
      number = DecodeFixed16(record.payload);
      if (table->Find(number) == nullptr) return false;
      table->Erase(number);
      return true;
    case kCommit:
      return record.length == 0;
  }
  return false;
}

// Appends a card's fields as records to batch: kCard (or kUpdate when
// update is set) and, for a card too large for one record, kUpdate records
// after it.  Values not yet in the file are taken from arena and go in
// inline, once: emitted maps each one's arena offset to its file offset.
void EncodeFields(std::string *batch, uint64_t base, RecordType type,
                  uint16_t number, const std::vector<const Field *> &fields,
                  const std::string &arena,
                  std::unordered_map<uint64_t, uint64_t> *emitted) {
  size_t i = 0;
  do {
    size_t record = BeginRecord(batch, type);
    PutFixed16(batch, number);
    // Count the fields that fit in this record.
    size_t first = i, payload = 2 + 10;
    for (; i < fields.size(); ++i) {
      size_t need = 4 + 20 + fields[i]->length;
      if (i > first && payload + need > kMaxPayload) break;
      payload += need;
    }
    PutVarint(batch, i - first);
    for (size_t k = first; k < i; ++k) {
      const Field &field = *fields[k];
      batch->append(reinterpret_cast<const char *>(&field.tag), 4);
      uint64_t offset = field.offset;
      if (offset & kPendingBit) {
        auto found = emitted->find(offset);
        if (found == emitted->end()) {
          PutVarint(batch, uint64_t{field.length} << 1);
          (*emitted)[offset] = base + batch->size();
          batch->append(arena, offset & ~kPendingBit, field.length);
          continue;
        }
        offset = found->second;
      }
      PutVarint(batch, (uint64_t{field.length} << 1) | 1);
      PutVarint(batch, offset);
    }
    FinishRecord(batch, record);
    type = kUpdate;
  } while (i < fields.size());
}

}  // namespace

Box::Box(int fd, std::string path, Mode mode)
    : fd_(fd), path_(std::move(path)), mode_(mode) {}

Box::~Box() {
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Box> Box::Open(const std::string &path, Mode mode,
                               OpenError *error) {
  auto fail = [error](int code, std::string message) {
    error->code = code;
    error->message = std::move(message);
    return nullptr;
  };
  int flags = (mode == kReadWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    if (attempt == 4) return fail(ZDTM_FILE_NOT_FOUND, "cannot be opened");
    fd = open(path.c_str(), flags);
    if (fd < 0) {
      int open_error = errno;
      if (open_error == ENOENT && mode == kReadWrite) {
        int created = CreateEmpty(path);
        if (created == 0 || created == EEXIST) continue;
        return fail(CodeFor(created), std::strerror(created));
      }
      if (open_error == ENOENT) return fail(ZDTM_FILE_NOT_FOUND, "no such file");
      return fail(CodeFor(open_error), std::strerror(open_error));
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return fail(ZDTM_FILE_NOT_FOUND, "not a box (not a regular file)");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (flock(fd, (mode == kReadWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      int lock_error = errno;
      close(fd);
      if (lock_error == EWOULDBLOCK)
        return fail(ZDTM_PROTECTED, mode == kReadWrite ? "in use" : "in use by a writer");
      return fail(CodeFor(lock_error), std::strerror(lock_error));
    }
    // A box compacted by its writer meanwhile is a new file at the path.
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
      break;
    close(fd);
  }

  std::unique_ptr<Box> box(new Box(fd, path, mode));
  struct stat info;
  if (fstat(fd, &info) != 0) return fail(ZDTM_FILE_NOT_FOUND, std::strerror(errno));
  size_t size = static_cast<size_t>(info.st_size);
  if (static_cast<uint64_t>(info.st_size) != size)
    return fail(ZDTM_NO_MEMORY, "too large to map");
  if (size < kHeaderSize) return fail(ZDTM_FILE_NOT_FOUND, "not a box");
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(CodeFor(errno), std::strerror(errno));
  bool torn = false;
  bool replayed = box->Replay(static_cast<const uint8_t *>(map), size, error, &torn);
  munmap(map, size);
  if (!replayed) return nullptr;
  if (torn && mode == kReadWrite) {
    if (ftruncate(fd, static_cast<off_t>(box->end_)) != 0 || fsync(fd) != 0)
      return fail(CodeFor(errno), std::strerror(errno));
  }
  return box;
}

bool Box::Replay(const uint8_t *data, size_t size, OpenError *error, bool *torn) {
  if (!CheckHeader(data, size)) {
    error->code = ZDTM_FILE_NOT_FOUND;
    error->message = "not a box";
    return false;
  }
  auto corrupt = [error](uint64_t offset) {
    error->code = ZDTM_FILE_NOT_FOUND;
    error->message = "corrupt at byte offset " + std::to_string(offset);
    return false;
  };
  LogReader reader(data, size);
  std::vector<Record> batch;
  end_ = kHeaderSize;
  for (;;) {
    Record record;
    LogReader::Result result = reader.Next(&record);
    if (result == LogReader::kCorrupt) return corrupt(reader.offset());
    if (result != LogReader::kRecord) {
      *torn = result == LogReader::kTorn || !batch.empty();
      break;
    }
    batch.push_back(record);
    if (record.type != kCommit) continue;
    for (const Record &done : batch)
      if (!Apply(done, &committed_)) return corrupt(done.offset);
    batch.clear();
    end_ = reader.offset();
  }
  for (uint32_t number = 0; number <= 0xFFFF; ++number)
    if (committed_.Find(static_cast<uint16_t>(number)) != nullptr)
      numbers_.Insert(static_cast<uint16_t>(number));
  return true;
}

const Fields *Box::Find(uint16_t number) const {
  auto pending = pending_.find(number);
  if (pending == pending_.end()) return committed_.Find(number);
  return pending->second.present ? &pending->second.fields : nullptr;
}

uint64_t Box::VersionOf(uint16_t number) const {
  auto pending = pending_.find(number);
  return pending == pending_.end() ? 0 : pending->second.version;
}

Box::Pending &Box::Touch(uint16_t number) {
  auto inserted = pending_.try_emplace(number);
  Pending &pending = inserted.first->second;
  if (inserted.second) {
    if (const Fields *fields = committed_.Find(number)) {
      pending.present = true;
      pending.fields = *fields;
    }
  }
  return pending;
}

int Box::Create(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (numbers_.Contains(number)) return ZDTM_EXISTS;
  Pending &card = Touch(number);
  card.present = true;
  card.fresh = true;
  card.fields.clear();
  card.copy_source = -1;
  card.version = ++clock_;
  numbers_.Insert(number);
  return ZDTM_OK;
}

int Box::Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (!numbers_.Contains(number)) return ZDTM_DATA_NOT_FOUND;
  if (length > kMaxValueLength) return ZDTM_NO_MEMORY;
  Pending &card = Touch(number);
  Field field = {tag, length, arena_.size() | kPendingBit};
  arena_.append(static_cast<const char *>(data), length);
  SetField(&card.fields, field);
  card.version = ++clock_;
  return ZDTM_OK;
}

int Box::Delete(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (!numbers_.Contains(number)) return ZDTM_DATA_NOT_FOUND;
  Pending &card = Touch(number);
  card.present = false;
  card.fresh = true;
  card.fields.clear();
  card.copy_source = -1;
  card.version = ++clock_;
  numbers_.Erase(number);
  return ZDTM_OK;
}

int Box::Copy(uint16_t source, uint16_t *destination) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  const Fields *fields = Find(source);
  if (fields == nullptr) return ZDTM_DATA_NOT_FOUND;
  uint16_t number = *destination;
  if (number == 0) {
    int lowest = numbers_.LowestMissing(1, 0xFEFF);
    if (lowest < 0) return ZDTM_NO_MEMORY;
    number = static_cast<uint16_t>(lowest);
  } else if (numbers_.Contains(number)) {
    return ZDTM_EXISTS;
  }
  Fields copied = *fields;
  uint64_t source_version = VersionOf(source);
  Pending &card = Touch(number);
  card.present = true;
  card.fresh = true;
  card.fields = std::move(copied);
  card.copy_source = source;
  card.copy_source_version = source_version;
  card.version = card.copy_version = ++clock_;
  numbers_.Insert(number);
  int code = Commit();
  if (code == ZDTM_OK) *destination = number;
  return code;
}

void Box::EncodeBatch(std::string *batch) {
  // Cards go in the order of their last change, so that a copy's source
  // stands before the copy.
  std::vector<std::pair<uint64_t, uint16_t>> order;
  order.reserve(pending_.size());
  for (const auto &entry : pending_) order.emplace_back(entry.second.version, entry.first);
  std::sort(order.begin(), order.end());

  std::unordered_map<uint64_t, uint64_t> emitted;
  std::vector<const Field *> fields;
  for (const auto &entry : order) {
    uint16_t number = entry.second;
    const Pending &card = pending_.at(number);
    bool was_committed = committed_.Find(number) != nullptr;
    if (!card.present) {
      if (was_committed) {
        size_t record = BeginRecord(batch, kDelete);
        PutFixed16(batch, number);
        FinishRecord(batch, record);
      }
      continue;
    }
    if (card.copy_source >= 0 && card.copy_version == card.version) {
      uint16_t source = static_cast<uint16_t>(card.copy_source);
      if (Find(source) != nullptr && VersionOf(source) == card.copy_source_version) {
        size_t record = BeginRecord(batch, kCopy);
        PutFixed16(batch, source);
        PutFixed16(batch, number);
        FinishRecord(batch, record);
        continue;
      }
    }
    fields.clear();
    for (const Field &field : card.fields)
      if (card.fresh || (field.offset & kPendingBit)) fields.push_back(&field);
    if (!card.fresh && fields.empty()) continue;
    EncodeFields(batch, end_, card.fresh ? kCard : kUpdate, number, fields,
                 arena_, &emitted);
  }
  AppendRecord(batch, kCommit, std::string());

  // Point every pending value at its place in the file.
  for (auto &entry : pending_)
    for (Field &field : entry.second.fields)
      if (field.offset & kPendingBit) field.offset = emitted.at(field.offset);
}

int Box::Commit() {
  if (pending_.empty()) return ZDTM_OK;
  std::string batch;
  batch.reserve(arena_.size() + 64 * pending_.size() + 64);
  EncodeBatch(&batch);
  if (!WriteAll(fd_, batch.data(), batch.size(), end_)) {
    int code = CodeFor(errno);
    // Leave the file as it was at the last commit.  Should even that fail,
    // the part-written batch has no commit record and is cut off on open.
    if (ftruncate(fd_, static_cast<off_t>(end_)) != 0) code = CodeFor(errno);
    Rollback();
    return code;
  }
  end_ += batch.size();
  for (auto &entry : pending_) {
    if (entry.second.present)
      committed_.Put(entry.first, std::move(entry.second.fields));
    else
      committed_.Erase(entry.first);
  }
  pending_.clear();
  arena_.clear();
  if (arena_.capacity() > (1u << 20)) arena_.shrink_to_fit();
  return ZDTM_OK;
}

void Box::Rollback() {
  for (const auto &entry : pending_)
    numbers_.Assign(entry.first, committed_.Find(entry.first) != nullptr);
  pending_.clear();
  arena_.clear();
  if (arena_.capacity() > (1u << 20)) arena_.shrink_to_fit();
}

int Box::Close() {
  int code = ZDTM_OK;
  if (mode_ == kReadWrite) {
    code = Commit();
    if (fsync(fd_) != 0 && code == ZDTM_OK) code = CodeFor(errno);
    uint64_t live = kHeaderSize + committed_.live_size() + kFrameSize;
    if (code == ZDTM_OK && end_ - live > end_ / 2) Compact();
  }
  close(fd_);
  fd_ = -1;
  return code;
}

void Box::Compact() {
  std::string temp = path_ + ".compact-XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return;
  bool ok = true;
  std::string buffer = EncodeHeader();
  uint64_t written = 0;
  std::vector<const Field *> fields;
  std::string value;
  for (uint32_t n = 0; ok && n <= 0xFFFF; ++n) {
    const Fields *card = committed_.Find(static_cast<uint16_t>(n));
    if (card == nullptr) continue;
    std::string arena;
    std::vector<Field> local;
    local.reserve(card->size());
    for (const Field &field : *card) {
      if (!ReadValue(field, &value)) {
        ok = false;
        break;
      }
      local.push_back({field.tag, field.length, arena.size() | kPendingBit});
      arena += value;
    }
    fields.clear();
    for (const Field &field : local) fields.push_back(&field);
    std::unordered_map<uint64_t, uint64_t> emitted;
    EncodeFields(&buffer, written, kCard, static_cast<uint16_t>(n), fields, arena,
                 &emitted);
    if (buffer.size() > (1u << 20)) {
      ok = ok && WriteAll(fd, buffer.data(), buffer.size(), written);
      written += buffer.size();
      buffer.clear();
    }
  }
  AppendRecord(&buffer, kCommit, std::string());
  ok = ok && WriteAll(fd, buffer.data(), buffer.size(), written);
  struct stat info;
  ok = ok && fstat(fd_, &info) == 0 && fchmod(fd, info.st_mode & 07777) == 0;
  ok = ok && fsync(fd) == 0;
  close(fd);
  if (ok && rename(temp.c_str(), path_.c_str()) == 0) {
    SyncDirectory(path_);
    return;
  }
  // Out of space or otherwise: the old box stays as it is.
  unlink(temp.c_str());
}

bool Box::ReadValue(const Field &field, std::string *value) const {
  value->resize(field.length);
  size_t done = 0;
  while (done < field.length) {
    ssize_t n = pread(fd_, &(*value)[done], field.length - done,
                      static_cast<off_t>(field.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zdtm
