#include "log_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "test_hooks.h"

namespace zdtm {

namespace {

constexpr uint64_t kMinReserve = 1 << 20;
constexpr size_t kWindow = 1 << 20;  // small: mapped pages count as resident
constexpr uint64_t kPage = 4096;

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Every sync of the box file goes through here.
int SyncFile(int fd, bool data_only) {
  hooks::BeforeSync(fd);
  if (hooks::FailThisSync()) return EIO;
  int result = data_only ? fdatasync(fd) : fsync(fd);
  return result == 0 ? 0 : errno;
}

}  // namespace

int WriteAt(int fd, const char *data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

LogWriter::LogWriter(int fd, uint64_t end, const Header &header)
    : fd_(fd),
      end_(end),
      reserved_(end),
      sequence_(header.sequence),
      synced_end_(header.durable_end),
      slots_agree_(header.slots_agree),
      last_sync_(std::chrono::steady_clock::now()),
      sync_bytes_(hooks::SyncBytes(kSyncBytes)) {}

LogWriter::~LogWriter() { Unmap(); }

void LogWriter::Unmap() {
  if (window_ != nullptr) munmap(window_, window_size_);
  window_ = nullptr;
  window_size_ = 0;
}

int LogWriter::CutTail(uint64_t file_size) {
  if (file_size != end_) {
    if (ftruncate(fd_, static_cast<off_t>(end_)) != 0) return errno;
    if (int error = SyncChecked(true)) return error;
  }
  // A file cut short before its durable end names an end past its log:
  // name the log's end instead, so that what is written from here on is
  // told apart from synced records again.
  if (synced_end_ > end_) return NameTheEnd();
  return 0;
}

// After a failed append, the file is cut back to the last batch, and, when
// part of the batch may have been written, durably, so that no stale bytes
// lie after a later batch.
void LogWriter::Abandon(bool written) {
  Unmap();
  if (ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
    reserved_ = end_;
    if (written) SyncChecked(true);
  }
}

int LogWriter::SyncChecked(bool data_only) {
  if (failed_ != 0) return failed_;
  failed_ = SyncFile(fd_, data_only);
  return failed_;
}

int LogWriter::Reserve(uint64_t needed) {
  if (needed <= reserved_) return 0;
  uint64_t target =
      RoundUp(std::max(needed, reserved_ + std::max(kMinReserve, reserved_ / 8)), kPage);
  int error =
      posix_fallocate(fd_, static_cast<off_t>(reserved_), static_cast<off_t>(target - reserved_));
  if (error != 0 && target > needed) {
    // Short of room for the margin: try for just what is needed.
    target = needed;
    error =
        posix_fallocate(fd_, static_cast<off_t>(reserved_), static_cast<off_t>(target - reserved_));
  }
  if (error != 0) return error;
  reserved_ = target;
  return 0;
}

int LogWriter::Map(uint64_t needed) {
  if (window_ != nullptr && end_ >= window_start_ && needed <= window_start_ + window_size_)
    return 0;
  Unmap();
  uint64_t start = end_ / kPage * kPage;
  uint64_t size = std::min<uint64_t>(std::max<uint64_t>(kWindow, RoundUp(needed - start, kPage)),
                                     reserved_ - start);
  void *map =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(start));
  if (map == MAP_FAILED) return errno;
  window_ = static_cast<char *>(map);
  window_start_ = start;
  window_size_ = size;
  return 0;
}

int LogWriter::Store(const char *batch, size_t size, hooks::Kill kill) {
  const size_t records = size - kFrameSize;
  if (kill == hooks::Kill::kHalf) {
    int error = WriteAt(fd_, batch, size / 2, end_);
    if (error == 0) hooks::Die();
    return error;
  }
  if (kill == hooks::Kill::kHeadLast) {
    int error = WriteAt(fd_, batch + records / 2, records - records / 2, end_ + records / 2);
    if (error == 0) hooks::Die();
    return error;
  }
  bool direct = size > kWindow / 2;
  if (direct) Unmap();
  if (direct || Map(end_ + size) != 0) {
    // Large batches go straight to the file, as does any batch when the
    // mapping fails.  Two writes: the kernel copies a write in file order,
    // but may cut it short at a page when the process is killed.
    if (int error = WriteAt(fd_, batch, records, end_)) return error;
    if (kill == hooks::Kill::kBeforeCommit) hooks::Die();
    return WriteAt(fd_, batch + records, kFrameSize, end_ + records);
  }
  char *at = window_ + (end_ - window_start_);
  // memcpy stores its bytes in no known order, so the commit record gets a
  // copy of its own after a release fence: the compiler may not move the
  // records' stores past it, and other processes that see the commit with
  // an acquire see the records too.  A kill between the two copies leaves
  // records without a commit: a torn tail.
  std::memcpy(at, batch, records);
  std::atomic_thread_fence(std::memory_order_release);
  if (kill == hooks::Kill::kBeforeCommit) hooks::Die();
  std::memcpy(at + records, batch + records, kFrameSize);
  return 0;
}

int LogWriter::Append(const char *batch, size_t size) {
  if (failed_ != 0) return failed_;
  if (size < kFrameSize) return EINVAL;
  if (int error = Reserve(end_ + size)) {
    Abandon(false);
    return error;
  }
  hooks::Kill kill = hooks::KillAtThisAppend();
  if (int error = Store(batch, size, kill)) {
    Abandon(true);
    return error;
  }
  if (kill == hooks::Kill::kAfter) hooks::Die();
  end_ += size;
  if (SyncDue()) {
    if (int error = Sync()) {
      // Nothing since the last good sync is known to be on the disk, this
      // batch included: it is cut off again and fails.
      end_ -= size;
      Abandon(false);
      return error;
    }
  }
  return 0;
}

bool LogWriter::SyncDue() const {
  if (end_ - synced_end_ >= sync_bytes_) return true;
  return std::chrono::steady_clock::now() - last_sync_ >= kSyncInterval;
}

int LogWriter::Sync() {
  last_sync_ = std::chrono::steady_clock::now();
  if (int error = SyncChecked(true)) return error;
  return WriteSlot(end_);
}

// Writes the next meta slot, naming durable_end; a write that fails
// leaves the writer failed as a sync does, since the slot's bytes may be
// anything now.
int LogWriter::WriteSlot(uint64_t durable_end) {
  std::string slot = EncodeMeta(sequence_ + 1, durable_end);
  if (int error = WriteAt(fd_, slot.data(), slot.size(), MetaSlotFor(sequence_ + 1))) {
    failed_ = error;
    return error;
  }
  ++sequence_;
  synced_end_ = durable_end;
  slots_agree_ = false;
  return 0;
}

int LogWriter::Close() {
  Unmap();
  int error = failed_;
  if (reserved_ != end_) {
    if (ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
      reserved_ = end_;
    } else if (error == 0) {
      error = errno;
    }
  }
  if (failed_ != 0 || (synced_end_ == end_ && slots_agree_)) return error;
  int step = NameTheEnd();
  return error != 0 ? error : step;
}

// Syncs the log and names its end in both slots, so that either alone
// keeps every card: one slot at a time, each synced before the next is
// written, so that a power cut tearing one write leaves the other slot
// whole.
int LogWriter::NameTheEnd() {
  for (int slot = 0; slot < 2; ++slot) {
    if (int error = SyncChecked(true)) return error;
    if (int error = WriteSlot(end_)) return error;
  }
  if (int error = SyncChecked(false)) return error;
  slots_agree_ = true;
  return 0;
}

}  // namespace zdtm
