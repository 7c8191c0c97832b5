#include "box_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "box_file.h"
#include "box_reader.h"
#include "format.h"

namespace zdtm {

namespace {

// Words for an errno met on the way to the file.
std::string Describe(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "directory missing";
    case EACCES:
    case EPERM:
      return "no permission";
    case EROFS:
      return "no permission (read-only file system)";
    default:
      return std::strerror(error);
  }
}

// Whether this process may do mode (W_OK and so on) to path; 0 or an errno.
int CheckAccess(const std::string &path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// A missing box: a writer makes it, if its directory lets it.
BoxProbe ProbeMissing(const std::string &path) {
  BoxProbe probe;
  std::string directory = DirectoryOf(path);
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    probe.reason = "directory missing";
    return probe;
  }
  if (int error = CheckAccess(directory, W_OK | X_OK)) {
    probe.reason = Describe(error) + " to create it in " + directory;
    return probe;
  }
  probe.writable = true;
  probe.free_numbers = kLastCardNumber;
  return probe;
}

}  // namespace

unsigned long LongestValue() { return kMaxValueLength; }

BoxProbe ProbeBox(const std::string &path, std::unique_ptr<BoxReader> *read) {
  BoxProbe probe;
  // No file can be made at an empty path (the writer's temporary file can,
  // in the working directory, but not the link to it).
  if (path.empty()) {
    probe.reason = "cannot be opened (an empty path)";
    return probe;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    int error = errno;
    // A link to no file: a writer can neither open nor create the box.
    if (error == ENOENT && lstat(path.c_str(), &info) == 0) {
      probe.reason = "cannot be opened (a symbolic link to no file)";
      return probe;
    }
    if (error == ENOENT) return ProbeMissing(path);
    probe.reason = Describe(error);
    return probe;
  }
  probe.exists = true;
  if (!S_ISREG(info.st_mode)) {
    probe.reason = "not a box (not a regular file)";
    return probe;
  }
  if (int error = CheckAccess(path, R_OK | W_OK)) {
    probe.reason = Describe(error);
    return probe;
  }
  if (int error = TryWriterLock(path)) {
    probe.reason = error == EWOULDBLOCK ? "in use by another process" : Describe(error);
    return probe;
  }
  OpenError open_error;
  std::unique_ptr<BoxReader> box = BoxReader::Open(path, &open_error);
  if (!box) {
    probe.reason = open_error.message;
    return probe;
  }
  // A writer writes a version 1 box anew beside it before it goes on.
  if (box->version() == kVersion1) {
    std::string resolved;
    int error = ResolvePath(path, &resolved);
    if (error == 0) error = CheckReplaceable(resolved, info);
    if (error == EMLINK) {
      probe.reason = "version 1 box with other hard links: not converted";
      return probe;
    }
    if (error == EPERM) {
      probe.reason = "version 1 box of another owner or group: not converted";
      return probe;
    }
    if (error != 0) {
      probe.reason = "version 1 box, converted in its directory: " + Describe(error) + " in " +
                     DirectoryOf(resolved.empty() ? path : resolved);
      return probe;
    }
  }
  probe.free_numbers = box->cards().numbers().CountMissing(1, kLastCardNumber);
  probe.writable = true;
  if (read != nullptr) *read = std::move(box);
  return probe;
}

}  // namespace zdtm
