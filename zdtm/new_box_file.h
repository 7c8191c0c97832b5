// How a new box file comes into place: a new box, and a box written anew
// (a compaction, a version 1 box converted) that takes the old one's
// place; and what a killed maker leaves behind.
//
// - A rewrite takes the resolved path's place, so every name that reached
//   the box reaches the new file, with the old one's owner, group and mode;
//   a box with several hard links is not rewritten, since the other names
//   would keep the old file.
// - A new file is written without a name where the system allows it
//   (O_TMPFILE) and linked into place when whole.  Elsewhere a rewrite
//   uses a name made from the box's name and its file's identity, which
//   fits in a directory entry whatever the box's name is, and which only
//   the holder of the box's lock makes or removes: so the next writer can
//   remove what a killed one left, and nobody else's file is touched.
// - Where there are neither unnamed files nor hard links (FAT), a new box
//   is made under its own name, empty and exclusively, and its writer
//   writes the header once it holds the lock: a file cut short there is
//   recognised as such (IsUnwrittenBox, on such storage alone:
//   MadeWithoutLinks) and read as an empty box.
//
// Functions that can fail return 0 or an errno value.

#ifndef ZDTM_NEW_BOX_FILE_H_
#define ZDTM_NEW_BOX_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace zdtm {

// Makes a file holding contents at path (which must not exist), never
// showing it half-written, with mode 0666 less the umask.  EEXIST when a
// file appeared at path meanwhile.
int CreateWhole(const std::string &path, const std::string &contents);

// Makes an empty file at path (which must not exist), mode 0666 less the
// umask: a new box where CreateWhole cannot link one into place (EPERM,
// ENOSYS or EOPNOTSUPP from it), whose writer writes the header.  EEXIST
// when a file is at path.
int CreateEmpty(const std::string &path);

// The name a rewrite of the box whose file is inode, at the resolved path,
// uses when it cannot write without a name; in the same directory.
std::string ReplacementName(const std::string &path, ino_t inode);

// Removes what a killed rewrite of a box left behind under name (its
// ReplacementName).  Only for the holder of the box's lock.
void RemoveLeftover(const std::string &name);

// Whether a new file could take the place of the box whose file is box,
// at the resolved path, without writing anything: EMLINK when the box has
// other hard links (Replacement::Begin refuses it for this same test), an
// errno when its directory does not let this process make a file there,
// EPERM when the new file could not be given the box's owner or group
// (SwapIn would fail); else 0.
int CheckReplaceable(const std::string &path, const struct stat &box);
// Removes what a new box's maker killed part way left beside the box open
// at fd, at the resolved path, under the library's new-box name: the
// temporary name kept when it was killed between linking the box to its
// own name and removing the temporary one (a hard link of the box); and,
// where the file system takes no hard links, the new box's file itself,
// written under that name before the link failed (a regular file of at
// most a header, holding only the new box header's bytes or zeros).  Only
// for the holder of the box's lock.
void RemoveNewBoxLeftovers(const std::string &path, int fd);

// Whether boxes beside the file open at fd, at path, are made under their
// own name (CreateEmpty), as where the file system takes no hard links
// (FAT): no unnamed file can be made in its directory, and a link of the
// file to a new-box name beside it fails with EPERM, ENOSYS or EOPNOTSUPP.
// One that succeeds is removed at once (and, were the process killed
// first, by the box's next writer as above).  False where it cannot be
// told (no write access to the directory or to the file, no /proc).
bool MadeWithoutLinks(const std::string &path, int fd);

// A new file that is to take the place of a box: written through fd(),
// then swapped in, or else discarded when this goes away.  Only for the
// holder of the box's lock.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement &) = delete;
  Replacement &operator=(const Replacement &) = delete;

  // Starts a new file beside the box open at box_fd, at the resolved path
  // path.  EMLINK when the box has other hard links.
  int Begin(const std::string &path, int box_fd);
  int fd() const { return fd_; }
  // Gives the new file the box's owner, group and mode, syncs it and
  // renames it over the path, provided that the path still names the box
  // (else ESTALE).  When the owner or group cannot be kept, the box stays.
  int SwapIn();
  // The new file's descriptor, which the caller now owns.
  int Release();

 private:
  std::string path_;
  int box_fd_ = -1;
  int fd_ = -1;
  std::string name_;    // the fallback name, made or to be made
  bool named_ = false;  // whether the new file has name_ (else no name)
};

}  // namespace zdtm

#endif  // ZDTM_NEW_BOX_FILE_H_
