// New box files coming into place (see new_box_file.h).

#include "new_box_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "box_file.h"
#include "format.h"
#include "log_writer.h"
#include "scoped_fd.h"
#include "test_hooks.h"

namespace zdtm {

namespace {

// Where there are no unnamed files, a new box is written under this name
// and six random characters, then linked to its own name.
constexpr char kNewBoxPrefix[] = ".zdtm-new-";

std::string BaseOf(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The path through which a file opened with O_TMPFILE is given a name.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file without a name in directory dir, with mode (less the umask),
// that can be linked into place through its ProcPath; -1 where the file
// system or the system cannot do that.
int OpenUnnamed(const std::string &dir, mode_t mode) {
  if (hooks::NoTmpfile()) return -1;
  int fd = OpenAboveStdio(dir.c_str(), O_TMPFILE | O_RDWR, mode);
  if (fd < 0) return -1;
  struct stat opened, linked;
  if (fstat(fd, &opened) == 0 && stat(ProcPath(fd).c_str(), &linked) == 0 &&
      SameFile(opened, linked))
    return fd;
  close(fd);  // no /proc: no way to name it
  return -1;
}

// Gives the unnamed file open at fd the name path.
int LinkUnnamed(int fd, const std::string &path) {
  if (linkat(AT_FDCWD, ProcPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return errno;
  return 0;
}

// Writes contents to the new file at fd and syncs it.
int WriteAndSync(int fd, const std::string &contents) {
  if (int error = WriteAt(fd, contents.data(), contents.size(), 0)) return error;
  if (fsync(fd) != 0) return errno;
  return 0;
}

}  // namespace

int CreateWhole(const std::string &path, const std::string &contents) {
  const std::string dir = DirectoryOf(path);
  int error = 0;
  int fd = OpenUnnamed(dir, 0666);
  if (fd >= 0) {
    error = WriteAndSync(fd, contents);
    if (error == 0) error = LinkUnnamed(fd, path);
    close(fd);
  } else {
    // A short name of its own, whatever the box's name is.
    std::string temp = dir + "/" + kNewBoxPrefix + "XXXXXX";
    fd = KeepAboveStdio(mkostemp(&temp[0], O_CLOEXEC));
    if (fd < 0) return errno;
    error = WriteAndSync(fd, contents);
    if (error == 0 && fchmod(fd, 0666 & ~CurrentUmask()) != 0) error = errno;
    close(fd);
    if (error == 0 && hooks::NoLinks()) error = EPERM;
    if (error == 0 && link(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error == 0 && hooks::KillAfterLink()) hooks::Die();
    unlink(temp.c_str());
  }
  if (error == 0) error = SyncDirectory(path);
  return error;
}

int CreateEmpty(const std::string &path) {
  int fd = OpenAboveStdio(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::string ReplacementName(const std::string &path, ino_t inode) {
  const std::string dir = DirectoryOf(path);
  long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = NAME_MAX;
  const std::string suffix = ".compact-" + std::to_string(inode);
  std::string stem = "." + BaseOf(path);
  size_t room = static_cast<size_t>(name_max) > suffix.size() ? name_max - suffix.size() : 0;
  if (stem.size() > room) {
    stem.resize(room);
    // Not in the middle of a UTF-8 character.
    while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
      stem.pop_back();
    if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0) stem.pop_back();
  }
  return (dir == "/" ? "" : dir) + "/" + stem + suffix;
}

void RemoveLeftover(const std::string &name) {
  struct stat left;
  if (lstat(name.c_str(), &left) == 0 && S_ISREG(left.st_mode)) unlink(name.c_str());
}

namespace {

// Whether name, in a directory, is the library's new-box name.
bool IsNewBoxName(const std::string &name) {
  const size_t prefix = sizeof kNewBoxPrefix - 1;
  return name.size() == prefix + 6 && name.compare(0, prefix, kNewBoxPrefix) == 0;
}

// Whether the regular file at path holds what a new box's maker writes
// under the new-box name: at most a header, each byte the new box header's
// or zero.
bool HoldsNewBoxHeader(const std::string &path) {
  ScopedFd fd(OpenAboveStdio(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  char bytes[kHeaderSize + 1];
  size_t size = 0;
  if (ReadUpTo(fd.get(), 0, bytes, sizeof bytes, &size) != 0 || size > kHeaderSize) return false;
  const std::string header = EncodeHeader(kHeaderSize);
  return (size == kHeaderSize && header.compare(0, size, bytes, size) == 0) ||
         IsUnwrittenBox(reinterpret_cast<const uint8_t *>(bytes), size);
}

}  // namespace

void RemoveNewBoxLeftovers(const std::string &path, int fd) {
  struct stat box;
  if (fstat(fd, &box) != 0) return;
  const std::string dir = DirectoryOf(path);
  struct Closer {
    void operator()(DIR *d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> entries(opendir(dir.c_str()));
  if (!entries) return;
  std::vector<std::string> unlinked_boxes;
  // readdir64: a 32-bit process's readdir fails on a directory whose
  // entries' offsets take 64 bits (ext4's hashes, as a 64-bit kernel gives
  // them to an emulated 32-bit process).
  while (struct dirent64 *entry = readdir64(entries.get())) {
    if (!IsNewBoxName(entry->d_name)) continue;
    std::string full = dir + "/" + entry->d_name;
    struct stat left;
    if (lstat(full.c_str(), &left) != 0 || !S_ISREG(left.st_mode)) continue;
    if (SameFile(left, box))
      unlink(full.c_str());
    else if (left.st_nlink == 1 && static_cast<uint64_t>(left.st_size) <= kHeaderSize &&
             HoldsNewBoxHeader(full))
      unlinked_boxes.push_back(full);
  }
  // Where links work, such a file is another box's in the making, to be
  // linked to its name in a moment.
  if (unlinked_boxes.empty() || !MadeWithoutLinks(path, fd)) return;
  for (const std::string &left : unlinked_boxes) unlink(left.c_str());
}

bool MadeWithoutLinks(const std::string &path, int fd) {
  if (hooks::NoLinks()) return true;
  std::string resolved;
  if (ResolvePath(path, &resolved) != 0) return false;
  const std::string dir = DirectoryOf(resolved);
  // Unnamed files are linked into place: where they can be had, so can
  // links.  Else a link tells, but only of the file system when the
  // process may write the file (a link to another's file it may only read
  // is refused with EPERM where protected_hardlinks is set).
  int unnamed = OpenUnnamed(dir, 0600);
  if (unnamed >= 0) {
    close(unnamed);
    return false;
  }
  if (faccessat(AT_FDCWD, resolved.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return false;
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::minstd_rand random(
      static_cast<unsigned>(getpid()) ^
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = dir + "/" + kNewBoxPrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    int error = LinkUnnamed(fd, name);
    if (error == 0) {
      unlink(name.c_str());
      return false;
    }
    if (error != EEXIST) return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
  }
  return false;
}

Replacement::~Replacement() {
  if (fd_ >= 0) close(fd_);
  if (named_) unlink(name_.c_str());
}

namespace {

// EMLINK when a rewrite would leave the box's other names on the old file.
int CheckSoleName(const struct stat &box) { return box.st_nlink > 1 ? EMLINK : 0; }

// Whether this process is in the group gid.
bool InGroup(gid_t gid) {
  if (getegid() == gid) return true;
  int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.end();
}

}  // namespace

int CheckReplaceable(const std::string &path, const struct stat &box) {
  if (int error = CheckSoleName(box)) return error;
  const std::string dir = DirectoryOf(path);
  struct stat info;
  if (stat(dir.c_str(), &info) != 0) return errno;
  if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  // The new file is this process's, in the directory's group where that is
  // set-group-ID; SwapIn hands it to the box's owner and group when they
  // differ, which only the superuser may do for another owner, and an
  // owner for a group it is in.
  gid_t made_group = (info.st_mode & S_ISGID) != 0 ? info.st_gid : getegid();
  if (box.st_uid == geteuid() && box.st_gid == made_group) return 0;
  if (geteuid() == 0) return 0;
  return box.st_uid == geteuid() && InGroup(box.st_gid) ? 0 : EPERM;
}

int Replacement::Begin(const std::string &path, int box_fd) {
  struct stat box;
  if (fstat(box_fd, &box) != 0) return errno;
  if (int error = CheckSoleName(box)) return error;
  path_ = path;
  box_fd_ = box_fd;
  name_ = ReplacementName(path, box.st_ino);
  fd_ = OpenUnnamed(DirectoryOf(path), 0600);
  if (fd_ >= 0) return 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    fd_ = OpenAboveStdio(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      named_ = true;
      return 0;
    }
    if (errno != EEXIST) return errno;
    RemoveLeftover(name_);
  }
  return EEXIST;  // the name is taken by something that is not a file
}

int Replacement::SwapIn() {
  struct stat box, made;
  if (fstat(box_fd_, &box) != 0 || fstat(fd_, &made) != 0) return errno;
  if ((box.st_uid != made.st_uid || box.st_gid != made.st_gid) &&
      fchown(fd_, box.st_uid, box.st_gid) != 0)
    return errno;
  // After fchown, which may clear the set-user-ID and set-group-ID bits;
  // and only where the mode differs, since file systems that give every
  // file the same mode (FAT) may refuse a chmod altogether.
  if (fstat(fd_, &made) != 0) return errno;
  if ((made.st_mode & 07777) != (box.st_mode & 07777) && fchmod(fd_, box.st_mode & 07777) != 0)
    return errno;
  // Its data before its name: a power cut after the rename must find the
  // box's cards in it.
  if (int error = SyncFile(fd_, false)) return error;
  if (!named_) {
    int error = LinkUnnamed(fd_, name_);
    if (error == EEXIST) {
      RemoveLeftover(name_);
      error = LinkUnnamed(fd_, name_);
    }
    if (error != 0) return error;
    named_ = true;
  }
  // Someone else's file may be at the path now: it is not replaced.
  if (!NamesFile(path_, box_fd_)) return ESTALE;
  if (rename(name_.c_str(), path_.c_str()) != 0) return errno;
  named_ = false;
  // The box is the new file now; but until its directory is synced a power
  // cut can bring the old one back, so a failure here fails the rewrite.
  return SyncDirectory(path_);
}

int Replacement::Release() { return std::exchange(fd_, -1); }

}  // namespace zdtm
