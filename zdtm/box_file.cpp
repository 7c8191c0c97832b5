// The box as a file among others in the file system (see box_file.h).

#include "box_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "format.h"
#include "new_box_file.h"
#include "scoped_fd.h"
#include "test_hooks.h"

namespace zdtm {

int KeepAboveStdio(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  // The low descriptor goes on naming a file, never again one of the
  // library's; where /dev/null cannot be had, it is closed.
  int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(null, fd) < 0) close(fd);
  if (null > STDERR_FILENO) close(null);
  errno = saved;
  return high;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int ReadUpTo(int fd, uint64_t offset, char *buffer, size_t size, size_t *done) {
  *done = 0;
  while (*done < size) {
    ssize_t n = pread(fd, buffer + *done, size - *done, static_cast<off_t>(offset + *done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// Takes the exclusive lock a writer holds on the box open at fd, without
// waiting: 0, or the errno (EWOULDBLOCK: another process holds a lock).
int LockForWriter(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

enum class Attempt { kLocked, kAgain, kRefused };

// One attempt at OpenLocked: opens path (creating it for a writer), checks
// that it is a regular file and, for a writer, locks it, checks that the
// locked file is still the one at path, and resolves path to *resolved.
// A reader takes no lock: it reads the box as it is when it opens it.
Attempt TryOpenLocked(const std::string &path, bool writer, ScopedFd *fd, std::string *resolved,
                      OpenRefusal *refusal) {
  auto refuse = [refusal](OpenRefusal::Why why, int error = 0) {
    *refusal = {why, error};
    return Attempt::kRefused;
  };
  fd->reset(OpenAboveStdio(path.c_str(), (writer ? O_RDWR : O_RDONLY) | O_NONBLOCK));
  if (fd->get() < 0) {
    int open_error = errno;
    if (open_error == ENOENT && writer) {
      int created = CreateWhole(path, EncodeHeader(kHeaderSize));
      if (created == EPERM || created == ENOSYS || created == EOPNOTSUPP)
        created = CreateEmpty(path);  // no hard links here, as on FAT
      if (created == 0 || created == EEXIST) return Attempt::kAgain;
      return refuse(OpenRefusal::kErrno, created);
    }
    if (open_error == ENOENT) return refuse(OpenRefusal::kNoSuchFile);
    return refuse(OpenRefusal::kErrno, open_error);
  }
  struct stat opened;
  if (fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode))
    return refuse(OpenRefusal::kNotAFile);
  fcntl(fd->get(), F_SETFL, fcntl(fd->get(), F_GETFL) & ~O_NONBLOCK);
  if (!writer) {
    *resolved = path;
    return Attempt::kLocked;
  }
  if (int lock_error = LockForWriter(fd->get())) {
    if (lock_error == EWOULDBLOCK) return refuse(OpenRefusal::kInUse);
    return refuse(OpenRefusal::kErrno, lock_error);
  }
  if (ResolvePath(path, resolved) != 0 || !NamesFile(*resolved, fd->get())) return Attempt::kAgain;
  RemoveLeftover(ReplacementName(*resolved, opened.st_ino));
  RemoveNewBoxLeftovers(*resolved, fd->get());
  return Attempt::kLocked;
}

}  // namespace

std::string DirectoryOf(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int OpenAboveStdio(const char *path, int flags, mode_t mode) {
  return KeepAboveStdio(open(path, flags | O_CLOEXEC, mode));
}

int ResolvePath(const std::string &path, std::string *resolved) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return errno;
  *resolved = real.get();
  return 0;
}

bool NamesFile(const std::string &path, int fd) {
  struct stat named, opened;
  return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && SameFile(named, opened);
}

int ReadAt(int fd, uint64_t offset, size_t size, std::string *out) {
  out->resize(size);
  size_t done = 0;
  if (int error = ReadUpTo(fd, offset, &(*out)[0], size, &done)) return error;
  return done == size ? 0 : EIO;  // else the file ends before them
}

int OpenLocked(const std::string &path, bool writer, std::string *resolved, OpenRefusal *refusal) {
  constexpr int kAttempts = 4;
  ScopedFd fd;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    switch (TryOpenLocked(path, writer, &fd, resolved, refusal)) {
      case Attempt::kLocked:
        return fd.release();
      case Attempt::kRefused:
        return -1;
      case Attempt::kAgain:
        break;
    }
  }
  *refusal = {OpenRefusal::kKeepsChanging, 0};
  return -1;
}

int TryWriterLock(const std::string &path) {
  ScopedFd fd(OpenAboveStdio(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return errno;
  return LockForWriter(fd.get());  // let go with the descriptor
}

int SyncDirectory(const std::string &path) {
  int dir = OpenAboveStdio(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (int fail = hooks::FailDirectorySync("open")) {
    if (dir >= 0) close(dir);
    dir = -1;
    errno = fail;
  }
  if (dir < 0) return errno == EACCES ? 0 : errno;
  int error = fsync(dir) == 0 ? 0 : errno;
  if (int fail = hooks::FailDirectorySync("sync")) error = fail;
  close(dir);
  // Some file systems cannot sync a directory and say so: nothing to do.
  return error == EINVAL ? 0 : error;
}

}  // namespace zdtm
