// The box as a file among others in the file system: the descriptors the
// library holds, the name it keeps for the box, how a box's file is opened
// and locked, read, and its directory synced.  How a new box and a box
// written anew come into place, and what a killed maker leaves behind, is
// new_box_file.h's.
//
// - Every descriptor the library opens lies above the standard streams: a
//   process started with one of them closed would otherwise get the box on
//   descriptor 0, 1 or 2, and its own messages would be written into it.
//   The low descriptor is left open on /dev/null, so that no later open of
//   the process lands there either.
// - A box is known by the file that its path named when it was opened: the
//   path resolved (symlinks followed) once, and the file's identity.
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

// Moves fd, just opened, above the standard streams and leaves /dev/null
// where it was; the new descriptor, or -1 with errno set.
int KeepAboveStdio(int fd);

// Whether a and b are one file.
bool SameFile(const struct stat &a, const struct stat &b);

// The absolute path, symlinks followed, of the existing file at path.
int ResolvePath(const std::string &path, std::string *resolved);

// The directory that holds path: "." for a bare name.
std::string DirectoryOf(const std::string &path);

// Whether path names the file open at fd.
bool NamesFile(const std::string &path, int fd);

// Reads up to size bytes of fd at offset into buffer, stopping early where
// the file ends; *done gets how many it read.
int ReadUpTo(int fd, uint64_t offset, char *buffer, size_t size, size_t *done);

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
