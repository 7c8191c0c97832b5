#include "log_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "box_file.h"
#include "test_hooks.h"

namespace zdtm {

namespace {

// The space reserved ahead: at least kFirstReserve more at the first
// reservation, twice as much at each after it up to kMinReserve, and never
// less than an eighth of the file, so that a small import reserves (and
// gives back at close) little, and a large one reserves seldom.
constexpr uint64_t kFirstReserve = 64 << 10;
constexpr uint64_t kMinReserve = 1 << 20;
constexpr size_t kWindow = 1 << 20;  // small: mapped pages count as resident
constexpr uint64_t kPage = 4096;
constexpr uint64_t kWritebackBytes = 1 << 20;
// The window's pages are made writable this far ahead of the batches, in
// one call, rather than by a page fault at each page's first store.
// A writer's first batches make their own pages writable and only a
// little more, the distance doubling at each call up to kPrefaultBytes, so
// that a small import makes few pages dirty that it then gives back.
constexpr uint64_t kPrefaultBytes = 64 << 10;

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Every sync of the box file starts here, in the writer's thread: the
// test build's hooks, in the order of the syncs.  The errno value the sync
// is to fail with, or 0.
int BeginSync(int fd) {
  hooks::BeforeSync(fd);
  return hooks::FailThisSync() ? hooks::FailedSyncError() : 0;
}

}  // namespace

// A sync waited for where it is made.
int SyncFile(int fd, bool data_only) {
  if (int fail = BeginSync(fd)) return fail;
  int result = data_only ? fdatasync(fd) : fsync(fd);
  return result == 0 ? 0 : errno;
}

int WriteAt(int fd, const char *data, size_t size, uint64_t offset) {
  hooks::Wrote(fd, offset, size);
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
      last_sync_(std::chrono::steady_clock::now()),
      sync_bytes_(hooks::SyncBytes(kSyncBytes)),
      started_end_(header.durable_end),
      writeback_start_(end / kPage * kPage),
      reserve_step_(kFirstReserve) {}

LogWriter::~LogWriter() {
  sync_.Wait();
  Unmap();
}

void LogWriter::Unmap() {
  if (window_ != nullptr) munmap(window_, window_size_);
  window_ = nullptr;
  window_size_ = 0;
}

int LogWriter::CutTail(uint64_t file_size) {
  if (synced_end_ < end_) {
    if (int error = WriteAgain(synced_end_, end_)) return error;
  }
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

// The batches past the durable end are an earlier writer's, read from the
// page cache: after a sync of them that failed, the kernel may hold them
// there as written while the disk does not, and no later sync writes them.
// Written again, they are the next sync's to take to the disk, before any
// slot names an end past them.
int LogWriter::WriteAgain(uint64_t from, uint64_t to) {
  constexpr uint64_t kPiece = 1 << 20;
  std::string bytes;
  for (uint64_t at = from; at < to; at += kPiece) {
    size_t size = static_cast<size_t>(std::min(kPiece, to - at));
    if (int error = ReadAt(fd_, at, size, &bytes)) return error;
    if (int error = WriteAt(fd_, bytes.data(), size, at)) return error;
  }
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
  if (int error = Collect(true)) return error;  // one sync at a time
  failed_ = SyncFile(fd_, data_only);
  if (failed_ == 0) slot_synced_ = true;
  return failed_;
}

int LogWriter::Reserve(uint64_t needed) {
  if (needed <= reserved_) return 0;
  uint64_t target =
      RoundUp(std::max(needed, reserved_ + std::max(reserve_step_, reserved_ / 8)), kPage);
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
  reserve_step_ = std::min(2 * reserve_step_, kMinReserve);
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
  prefaulted_ = start;
  return 0;
}

// A hint only: the pages hold the zero bytes of the reserved space and
// stay so, and where the system cannot do it (or fails), the stores fault
// the pages in as before.  The pages made dirty past the log are at most
// kPrefaultBytes of zeros, which a sync writes where they already read as
// zeros.
void LogWriter::Prefault(uint64_t needed) {
#ifdef MADV_POPULATE_WRITE
  if (needed <= prefaulted_) return;
  uint64_t window_end = window_start_ + window_size_;
  uint64_t until = std::min(RoundUp(needed, kPage) + prefault_ahead_, window_end);
  uint64_t from = std::max(prefaulted_, end_ / kPage * kPage);
  if (madvise(window_ + (from - window_start_), until - from, MADV_POPULATE_WRITE) != 0) {
    until = window_end;  // not to be asked again for this window
  }
  prefaulted_ = until;
  prefault_ahead_ = std::min(std::max(2 * prefault_ahead_, kPage), kPrefaultBytes);
#else
  (void)needed;
#endif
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
  Prefault(end_ + size);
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
  if (int error = Collect(false)) return error;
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
    if (int error = StartSync()) {
      // The sync in flight failed, or this one could not be made: nothing
      // since the last good sync is known to be on the disk, this batch
      // included, which is cut off again and fails.
      end_ -= size;
      Abandon(false);
      return error;
    }
  } else if (end_ - writeback_start_ >= kWritebackBytes) {
    StartWriteback();
  }
  return 0;
}

bool LogWriter::SyncDue() const {
  if (end_ - started_end_ >= sync_bytes_ / 2) return true;
  return std::chrono::steady_clock::now() - last_sync_ >= kSyncInterval / 2;
}

// Only SYNC_FILE_RANGE_WRITE: its waiting flags would take the report of
// a failed writeback that the next fdatasync must see.  A hint only: where
// the system cannot do it, the sync writes the pages.
void LogWriter::StartWriteback() {
  uint64_t until = end_ / kPage * kPage;
  if (until <= writeback_start_) return;
  sync_file_range(fd_, static_cast<off_t>(writeback_start_),
                  static_cast<off_t>(until - writeback_start_), SYNC_FILE_RANGE_WRITE);
  writeback_start_ = until;
}

int LogWriter::Collect(bool wait) {
  if (!sync_.busy() || (!wait && !sync_.done())) return 0;
  if (int error = sync_.Wait()) {
    failed_ = error;
    return error;
  }
  return WriteSlot(started_end_);
}

int LogWriter::StartSync() {
  if (int error = Collect(true)) return error;
  last_sync_ = std::chrono::steady_clock::now();
  int fail = BeginSync(fd_);
  started_end_ = end_;
  writeback_start_ = end_ / kPage * kPage;
  if (sync_.Start(fd_, fail)) return 0;
  // No thread to be had: the sync is waited for here.
  failed_ = fail != 0 ? fail : (fdatasync(fd_) == 0 ? 0 : errno);
  if (failed_ != 0) return failed_;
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
  slot_synced_ = false;
  return 0;
}

int LogWriter::Close() {
  Unmap();
  Collect(true);
  int error = failed_;
  if (reserved_ != end_) {
    if (ftruncate(fd_, static_cast<off_t>(end_)) == 0) {
      reserved_ = end_;
    } else if (error == 0) {
      error = errno;
    }
  }
  if (failed_ != 0) return error;
  // The end may be named already, by the slot of the sync collected
  // above: then that slot alone is synced.
  int step = 0;
  if (synced_end_ != end_)
    step = NameTheEnd();
  else if (!slot_synced_)
    step = SyncChecked(false);
  return error != 0 ? error : step;
}

// Syncs the log, names its end in the next meta slot and syncs that.  One
// slot is enough: the other still names an end that an earlier sync made
// durable, so a power cut tearing this slot's write leaves that one whole,
// and the records past its end, synced before this slot was written, are
// read back whole by the torn-tail rules.
int LogWriter::NameTheEnd() {
  if (int error = SyncChecked(true)) return error;
  if (int error = WriteSlot(end_)) return error;
  return SyncChecked(false);
}

}  // namespace zdtm
