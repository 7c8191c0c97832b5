// The box as a file among others in the file system: the descriptors the
// library holds, the name it keeps for the box, how a new box and a box
// written anew come into place, what a killed rewrite leaves behind, and
// how a box's file is opened and locked.
//
// - Every descriptor the library opens lies above the standard streams: a
//   process started with one of them closed would otherwise get the box on
//   descriptor 0, 1 or 2, and its own messages would be written into it.
//   The low descriptor is left open on /dev/null, so that no later open of
//   the process lands there either.
// - A box is known by the file that its path named when it was opened: the
//   path resolved (symlinks followed) once, and the file's identity.  A
//   rewrite takes the resolved path's place, so every name that reached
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

#ifndef ZDTM_BOX_FILE_H_
#define ZDTM_BOX_FILE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zdtm {

// Opens path as open(2) does, on a descriptor above the standard streams
// and closed on exec; -1 with errno set on failure.
int OpenAboveStdio(const char *path, int flags, mode_t mode = 0);

// The absolute path, symlinks followed, of the existing file at path.
int ResolvePath(const std::string &path, std::string *resolved);

// The directory that holds path: "." for a bare name.
std::string DirectoryOf(const std::string &path);

// Whether path names the file open at fd.
bool NamesFile(const std::string &path, int fd);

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

// Reads size bytes of the file open at fd, from offset on, into *out; EIO
// where the file ends before them.
int ReadAt(int fd, uint64_t offset, size_t size, std::string *out);

// Why OpenLocked gave up: an errno value (kErrno), or one of the others.
struct OpenRefusal {
  enum Why { kErrno, kNoSuchFile, kNotAFile, kInUse, kKeepsChanging };
  Why why = kErrno;
  int error = 0;
};

// Opens the box file at path and returns its descriptor, or -1 with
// *refusal set.  A writer's open creates a new box where no file is, takes
// an exclusive lock, resolves path into *resolved and removes what a
// killed rewrite left; a reader takes no lock (it reads the box as it is
// when it opens it) and gets path itself in *resolved.
//
// Other processes can change what path names while this runs, so it tries
// again, a few times, when they did: a file can appear between a failed
// open and the create (which then gives way to it), and a writer can
// compact the box, renaming a new file over path, between the open and the
// lock (which then holds a file no longer at path).  Past a few attempts
// the path keeps changing under it (kKeepsChanging).
int OpenLocked(const std::string &path, bool writer, std::string *resolved, OpenRefusal *refusal);

// Tries the lock a writer's open takes on the file at path, on a
// descriptor of its own and without waiting, and lets it go at once: 0
// when a writer would get it now, else the errno (EWOULDBLOCK: another
// process holds a lock on the box).  A writer that tries in that same
// moment is refused as by any other writer.
int TryWriterLock(const std::string &path);

// Syncs the directory holding path, so that a name made there lasts.  A
// directory that may not be read (EACCES) is passed over, as is one that
// cannot be synced on its file system (EINVAL); any other failure to open
// or sync it is returned.
int SyncDirectory(const std::string &path);

}  // namespace zdtm

#endif  // ZDTM_BOX_FILE_H_
