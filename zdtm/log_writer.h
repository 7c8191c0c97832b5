// Appends batches to a box file without a system call per batch.
//
// The file's space is reserved ahead (posix_fallocate), so that running out
// of disk is an error code here and never a signal later, and batches are
// copied into a shared mapping of the reserved space: once copied they are
// in the kernel's page cache, so a process killed afterwards loses nothing.
// The reserved tail past the last batch holds zero bytes, which read as a
// torn tail, and Finish gives it back.

#ifndef ZDTM_LOG_WRITER_H_
#define ZDTM_LOG_WRITER_H_

#include <cstddef>
#include <cstdint>

namespace zdtm {

// Writes all of data at offset, retrying short writes; false with errno set
// on failure.
bool WriteAt(int fd, const char *data, size_t size, uint64_t offset);

class LogWriter {
 public:
  LogWriter(int fd, uint64_t end) : fd_(fd), end_(end), reserved_(end) {}
  ~LogWriter();
  LogWriter(const LogWriter &) = delete;
  LogWriter &operator=(const LogWriter &) = delete;

  // Appends size bytes at the end.  On failure returns false with errno
  // set, and the file ends where it did before.
  bool Append(const char *data, size_t size);
  // Drops the reserved space past the end.  False with errno on failure.
  bool Finish();

  uint64_t end() const { return end_; }

 private:
  bool Reserve(uint64_t needed);
  bool Map(uint64_t needed);
  void Unmap();
  void Abandon();

  int fd_;
  uint64_t end_;       // end of what has been appended
  uint64_t reserved_;  // the file's size, reserved space included
  char *window_ = nullptr;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_LOG_WRITER_H_
