// A descriptor that is closed when it goes out of scope, unless released.

#ifndef ZDTM_SCOPED_FD_H_
#define ZDTM_SCOPED_FD_H_

#include <unistd.h>

#include <utility>

namespace zdtm {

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

}  // namespace zdtm

#endif  // ZDTM_SCOPED_FD_H_
