#include "log_writer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "test_hooks.h"

namespace zdtm {

namespace {

constexpr uint64_t kMinReserve = 1 << 20;
constexpr size_t kWindow = 1 << 20;  // small: mapped pages count as resident
constexpr uint64_t kPage = 4096;

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

bool WriteAt(int fd, const char *data, size_t size, uint64_t offset) {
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

LogWriter::~LogWriter() { Unmap(); }

void LogWriter::Unmap() {
  if (window_ != nullptr) munmap(window_, window_size_);
  window_ = nullptr;
  window_size_ = 0;
}

// After a failed append, the file is cut back to the last batch, so that no
// stale bytes lie after a later one.
void LogWriter::Abandon() {
  int saved = errno;
  Unmap();
  if (ftruncate(fd_, static_cast<off_t>(end_)) == 0) reserved_ = end_;
  errno = saved;
}

bool LogWriter::Reserve(uint64_t needed) {
  if (needed <= reserved_) return true;
  uint64_t target = RoundUp(std::max(needed, reserved_ + std::max(kMinReserve, reserved_ / 8)), kPage);
  int error = posix_fallocate(fd_, static_cast<off_t>(reserved_),
                              static_cast<off_t>(target - reserved_));
  if (error != 0 && target > needed) {
    // Short of room for the margin: try for just what is needed.
    target = needed;
    error = posix_fallocate(fd_, static_cast<off_t>(reserved_),
                            static_cast<off_t>(target - reserved_));
  }
  if (error != 0) {
    errno = error;
    return false;
  }
  reserved_ = target;
  return true;
}

bool LogWriter::Map(uint64_t needed) {
  if (window_ != nullptr && end_ >= window_start_ && needed <= window_start_ + window_size_)
    return true;
  Unmap();
  uint64_t start = end_ / kPage * kPage;
  uint64_t size = std::min<uint64_t>(std::max<uint64_t>(kWindow, RoundUp(needed - start, kPage)),
                                     reserved_ - start);
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                   static_cast<off_t>(start));
  if (map == MAP_FAILED) return false;
  window_ = static_cast<char *>(map);
  window_start_ = start;
  window_size_ = size;
  return true;
}

bool LogWriter::Append(const char *data, size_t size) {
  ZDTM_HOOK_APPEND(size);
  uint64_t needed = end_ + size;
  if (!Reserve(needed)) {
    Abandon();
    return false;
  }
  if (size > kWindow / 2) {
    // Large batches go straight to the file.
    Unmap();
    if (!WriteAt(fd_, data, size, end_)) {
      Abandon();
      return false;
    }
  } else if (Map(needed)) {
    std::memcpy(window_ + (end_ - window_start_), data, size);
  } else if (!WriteAt(fd_, data, size, end_)) {
    Abandon();
    return false;
  }
  end_ = needed;
  ZDTM_HOOK_APPENDED();
  return true;
}

bool LogWriter::Finish() {
  Unmap();
  if (reserved_ == end_) return true;
  if (ftruncate(fd_, static_cast<off_t>(end_)) != 0) return false;
  reserved_ = end_;
  return true;
}

}  // namespace zdtm
