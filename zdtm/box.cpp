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
#include "test_hooks.h"
#include "zdtm.h"

namespace zdtm {

namespace {

constexpr uint64_t kNotWritten = ~uint64_t{0};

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
  if (!WriteAt(fd, header.data(), header.size(), 0) ||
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
    uint32_t tag = 0;
    uint64_t header = 0, offset = 0;
    if (end - at < 4) return false;
    std::memcpy(&tag, at, 4);
    at += 4;
    if (!GetVarint(&at, end, &header) || (header >> 1) > kMaxValueLength)
      return false;
    uint32_t length = static_cast<uint32_t>(header >> 1);
    if (header & 1) {
      if (!GetVarint(&at, end, &offset) || offset < kHeaderSize ||
          offset > record.offset || record.offset - offset < length)
        return false;
    } else {
      if (static_cast<uint64_t>(end - at) < length) return false;
      offset = payload_offset + static_cast<uint64_t>(at - record.payload);
      at += length;
    }
    fields->emplace_back(tag, length, offset);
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
      table->Put(number, {fields.data(), fields.size()});
      return true;
    case kUpdate: {
      if (!ParseFields(record, &number, &fields)) return false;
      if (!table->Contains(number)) return false;
      FieldSpan existing = table->Get(number);
      Fields updated(existing.begin(), existing.end());
      for (const Field &field : fields) SetField(&updated, field);
      table->Put(number, {updated.data(), updated.size()});
      return true;
    }
    case kCopy: {
      if (record.length != 4) return false;
      uint16_t source = DecodeFixed16(record.payload);
      if (!table->Contains(source)) return false;
      table->Put(DecodeFixed16(record.payload + 2), table->Get(source));
      return true;
    }
    case kDelete:
      if (record.length != 2) return false;
      number = DecodeFixed16(record.payload);
      if (!table->Contains(number)) return false;
      table->Erase(number);
      return true;
    case kCommit:
      return record.length == 0;
  }
  return false;
}

// Appends a card's fields as records to batch, which is to be written at
// file offset base: kCard (or kUpdate when so asked) and, for a card too
// large for one record, kUpdate records after it.  A value not yet in the
// file goes in inline the first time and by reference after that; values
// records where each went.
void EncodeFields(std::string *batch, uint64_t base, RecordType type,
                  uint16_t number, const std::vector<const Field *> &fields,
                  const std::string &arena, std::vector<PendingValue> *values) {
  size_t i = 0;
  do {
    // Take the fields that fit in one record, and room for them.
    size_t first = i, room = kFrameSize + 2 + 10;
    for (; i < fields.size(); ++i) {
      size_t need = 4 + 20 + fields[i]->length();
      if (i > first && room + need > kMaxPayload) break;
      room += need;
    }
    size_t record = batch->size();
    batch->resize(record + room);
    char *out = &(*batch)[record + kFrameSize];
    out[-1] = static_cast<char>(type);
    auto varint = [&out](uint64_t value) {
      while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
      }
      *out++ = static_cast<char>(value);
    };
    *out++ = static_cast<char>(number);
    *out++ = static_cast<char>(number >> 8);
    varint(i - first);
    for (size_t k = first; k < i; ++k) {
      const Field &field = *fields[k];
      std::memcpy(out, &field.tag, 4);
      out += 4;
      uint64_t offset = field.offset();
      if (offset & kPendingBit) {
        PendingValue &value = (*values)[offset & ~kPendingBit];
        if (value.file_offset == kNotWritten) {
          varint(uint64_t{field.length()} << 1);
          value.file_offset = base + static_cast<uint64_t>(out - batch->data());
          std::memcpy(out, arena.data() + value.arena_offset, field.length());
          out += field.length();
          continue;
        }
        offset = value.file_offset;
      }
      varint((uint64_t{field.length()} << 1) | 1);
      varint(offset);
    }
    batch->resize(static_cast<size_t>(out - batch->data()));
    FinishRecord(batch, record);
    type = kUpdate;
  } while (i < fields.size());
}

}  // namespace

Box::Box(int fd, std::string path, Mode mode)
    : fd_(fd), path_(std::move(path)), mode_(mode), slot_(65536, -1) {}

Box::~Box() {
  writer_.reset();
  if (map_ != nullptr) munmap(const_cast<uint8_t *>(map_), map_size_);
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
  if (static_cast<uint64_t>(info.st_size) != size || size >= kPendingBit)
    return fail(ZDTM_NO_MEMORY, "too large");
  if (size < kHeaderSize) return fail(ZDTM_FILE_NOT_FOUND, "not a box");
  void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(CodeFor(errno), std::strerror(errno));
  bool torn = false;
  box->map_ = static_cast<const uint8_t *>(map);
  box->map_size_ = size;
  if (!box->Replay(box->map_, size, error, &torn)) return nullptr;
  if (mode == kReadOnly) return box;  // keeps the view to read values from

  munmap(map, size);
  box->map_ = nullptr;
  if (torn && (ftruncate(fd, static_cast<off_t>(box->end_)) != 0 || fsync(fd) != 0))
    return fail(CodeFor(errno), std::strerror(errno));
  box->writer_ = std::make_unique<LogWriter>(fd, box->end_);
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
  numbers_ = committed_.numbers();
  return true;
}

bool Box::Find(uint16_t number, FieldSpan *fields) const {
  int32_t slot = slot_[number];
  if (slot < 0) {
    if (!committed_.Contains(number)) return false;
    *fields = committed_.Get(number);
    return true;
  }
  const Pending &card = pending_[static_cast<size_t>(slot)];
  *fields = {card.fields.data(), card.fields.size()};
  return card.present;
}

uint64_t Box::VersionOf(uint16_t number) const {
  int32_t slot = slot_[number];
  return slot < 0 ? 0 : pending_[static_cast<size_t>(slot)].version;
}

Box::Pending &Box::Touch(uint16_t number, bool keep_fields) {
  int32_t slot = slot_[number];
  if (slot >= 0) return pending_[static_cast<size_t>(slot)];
  if (pending_count_ == pending_.size()) pending_.emplace_back();
  Pending &card = pending_[pending_count_];
  slot_[number] = static_cast<int32_t>(pending_count_++);
  card.number = number;
  card.present = committed_.Contains(number);
  card.fresh = false;
  card.fields.clear();
  if (keep_fields && card.present) {
    FieldSpan committed = committed_.Get(number);
    card.fields.assign(committed.begin(), committed.end());
  }
  card.version = 0;
  card.copy_source = -1;
  return card;
}

int Box::Create(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (numbers_.Contains(number)) return ZDTM_EXISTS;
  Pending &card = Touch(number, false);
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
  arena_.reserve(arena_.size() + length);  // the one step that may throw
  values_.push_back({arena_.size(), kNotWritten});
  arena_.append(static_cast<const char *>(data), length);
  Pending &card = Touch(number, true);
  SetField(&card.fields, Field(tag, length, (values_.size() - 1) | kPendingBit));
  card.version = ++clock_;
  return ZDTM_OK;
}

int Box::Delete(uint16_t number) {
  if (mode_ != kReadWrite) return ZDTM_PROTECTED;
  if (!numbers_.Contains(number)) return ZDTM_DATA_NOT_FOUND;
  Pending &card = Touch(number, false);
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
  FieldSpan fields;
  if (!Find(source, &fields)) return ZDTM_DATA_NOT_FOUND;
  uint16_t number = *destination;
  if (number == 0) {
    int lowest = numbers_.LowestMissing(1, 0xFEFF);
    if (lowest < 0) return ZDTM_NO_MEMORY;
    number = static_cast<uint16_t>(lowest);
  } else if (numbers_.Contains(number)) {
    return ZDTM_EXISTS;
  }
  uint64_t source_version = VersionOf(source);
  Pending &card = Touch(number, false);
  Find(source, &fields);  // again: Touch may have moved pending entries
  card.present = true;
  card.fresh = true;
  card.fields.assign(fields.begin(), fields.end());
  card.copy_source = source;
  card.copy_source_version = source_version;
  card.version = card.copy_version = ++clock_;
  numbers_.Insert(number);
  int code = Commit();
  if (code == ZDTM_OK) *destination = number;
  return code;
}

void Box::EncodeBatch() {
  // Cards go in the order of their last change, so that a copy's source
  // stands before the copy.
  order_.clear();
  for (size_t i = 0; i < pending_count_; ++i) order_.emplace_back(pending_[i].version, i);
  std::sort(order_.begin(), order_.end());

  batch_.clear();
  for (const auto &entry : order_) {
    const Pending &card = pending_[entry.second];
    uint16_t number = card.number;
    if (!card.present) {
      if (committed_.Contains(number)) {
        size_t record = BeginRecord(&batch_, kDelete);
        PutFixed16(&batch_, number);
        FinishRecord(&batch_, record);
      }
      continue;
    }
    if (card.copy_source >= 0 && card.copy_version == card.version) {
      uint16_t source = static_cast<uint16_t>(card.copy_source);
      FieldSpan unused;
      if (Find(source, &unused) && VersionOf(source) == card.copy_source_version) {
        size_t record = BeginRecord(&batch_, kCopy);
        PutFixed16(&batch_, source);
        PutFixed16(&batch_, number);
        FinishRecord(&batch_, record);
        continue;
      }
    }
    encode_.clear();
    for (const Field &field : card.fields)
      if (card.fresh || (field.offset() & kPendingBit)) encode_.push_back(&field);
    if (!card.fresh && encode_.empty()) continue;
    EncodeFields(&batch_, end_, card.fresh ? kCard : kUpdate, number, encode_,
                 arena_, &values_);
  }
  AppendRecord(&batch_, kCommit, std::string());
}

int Box::Commit() {
  if (pending_count_ == 0) return ZDTM_OK;
  EncodeBatch();
  if (end_ + batch_.size() >= kPendingBit) errno = EFBIG;
  if (end_ + batch_.size() >= kPendingBit || !writer_->Append(batch_.data(), batch_.size())) {
    int code = CodeFor(errno);
    // The file is as it was at the last commit: so are the cards.
    for (size_t i = 0; i < pending_count_; ++i)
      numbers_.Assign(pending_[i].number, committed_.Contains(pending_[i].number));
    ClearPending();
    return code;
  }
  end_ = writer_->end();
  for (size_t i = 0; i < pending_count_; ++i) {
    Pending &card = pending_[i];
    if (!card.present) {
      committed_.Erase(card.number);
      continue;
    }
    for (Field &field : card.fields)
      if (field.offset() & kPendingBit)
        field.set_offset(values_[field.offset() & ~kPendingBit].file_offset);
    committed_.Put(card.number, {card.fields.data(), card.fields.size()});
  }
  ClearPending();
  return ZDTM_OK;
}

void Box::ClearPending() {
  for (size_t i = 0; i < pending_count_; ++i) {
    slot_[pending_[i].number] = -1;
    pending_[i].fields.clear();
  }
  pending_count_ = 0;
  values_.clear();
  arena_.clear();
  if (arena_.capacity() > (1u << 20)) arena_.shrink_to_fit();
  if (batch_.capacity() > (1u << 20)) batch_.shrink_to_fit();
}

int Box::Close() {
  int code = ZDTM_OK;
  if (mode_ == kReadWrite) {
    code = Commit();
    if (!writer_->Finish() && code == ZDTM_OK) code = CodeFor(errno);
    if (fsync(fd_) != 0 && code == ZDTM_OK) code = CodeFor(errno);
    uint64_t live = kHeaderSize + committed_.live_size() + kFrameSize;
    if (code == ZDTM_OK && end_ - live > end_ / 2) Compact();
    writer_.reset();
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
    if (!committed_.Contains(static_cast<uint16_t>(n))) continue;
    FieldSpan card = committed_.Get(static_cast<uint16_t>(n));
    std::string arena;
    std::vector<Field> local;
    std::vector<PendingValue> values;
    local.reserve(card.size);
    for (const Field &field : card) {
      if (!ReadValue(field, &value)) {
        ok = false;
        break;
      }
      local.emplace_back(field.tag, field.length(), values.size() | kPendingBit);
      values.push_back({arena.size(), kNotWritten});
      arena += value;
    }
    fields.clear();
    for (const Field &field : local) fields.push_back(&field);
    EncodeFields(&buffer, written, kCard, static_cast<uint16_t>(n), fields, arena,
                 &values);
    if (buffer.size() > (1u << 20)) {
      ok = ok && WriteAt(fd, buffer.data(), buffer.size(), written) && ZDTM_HOOK_COMPACT_WRITE();
      written += buffer.size();
      buffer.clear();
    }
  }
  AppendRecord(&buffer, kCommit, std::string());
  ok = ok && WriteAt(fd, buffer.data(), buffer.size(), written) && ZDTM_HOOK_COMPACT_WRITE();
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
  if (map_ != nullptr) {
    if (field.offset() > map_size_ || map_size_ - field.offset() < field.length())
      return false;
    value->assign(reinterpret_cast<const char *>(map_) + field.offset(), field.length());
    return true;
  }
  value->resize(field.length());
  size_t done = 0;
  while (done < field.length()) {
    ssize_t n = pread(fd_, &(*value)[done], field.length() - done,
                      static_cast<off_t>(field.offset() + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zdtm
