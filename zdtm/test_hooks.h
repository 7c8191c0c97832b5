// Fault injection for the library's own tests.  Compiled only into the
// test build (ZDTM_TEST_HOOKS), never into the installed library, where
// every hook is an inline no-op.
//
//   ZDTM_KILL_AT_APPEND=k    the process kills itself at its k-th batch,
//   ZDTM_KILL_WHERE=W        where W is one of:
//                              after          the whole batch stored (default)
//                              half           its first half stored
//                              before-commit  its records stored, not its commit
//                              head-last      its records' second half stored,
//                                             as a copy that stores its head last
//   ZDTM_SYNC_COPY_DIR=D     before each sync of the box file, or of a new
//                            file that is to take its place, a copy of the
//                            file goes to D/000000, D/000001, ...: what a
//                            power cut right after that sync leaves; and
//                            D/000000.writes, ... list the writes (pwrite)
//                            to it since the sync before, a line "OFFSET
//                            SIZE" each, even those of the bytes already
//                            there, which the kernel writes back all the same
//   ZDTM_SYNC_BYTES=n        sync during an import after n bytes, not the
//                            library's own figure
//   ZDTM_FAIL_COMPACTION=1   compaction's writes fail as on a full disk
//   ZDTM_KILL_COMPACTION=1   the process kills itself after compaction's
//                            first write
//   ZDTM_NO_TMPFILE=1        new files are written under a name from the
//                            start, as where O_TMPFILE is not to be had
//   ZDTM_NO_LINKS=1          the file system has neither unnamed files nor
//                            hard links, as FAT: O_TMPFILE is not to be had
//                            and link fails with EPERM
//   ZDTM_FAIL_DIR_SYNC=W     every sync of a directory fails: W "open", its
//                            open with EMFILE; W "sync", its fsync with EIO
//   ZDTM_KILL_AFTER_LINK=1   where a new box is made under a temporary name,
//                            the process kills itself once it is linked to
//                            the box's name, before the temporary one goes
//   ZDTM_FAIL_SYNC=k         the k-th sync of the box file fails with EIO
//                            without syncing, as a failed writeback reports
//                            it (once: later syncs succeed)
//   ZDTM_FAIL_SYNC_ERRNO=E   ... with E instead: ENOSPC or EDQUOT
//   ZDTM_SYNC_DELAY_MS=n     a sync run beside the appends first sleeps n
//                            ms, as slow storage takes

#ifndef ZDTM_TEST_HOOKS_H_
#define ZDTM_TEST_HOOKS_H_

#include <cerrno>
#include <cstdint>

#ifdef ZDTM_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#endif

namespace zdtm {
namespace hooks {

enum class Kill { kNone, kAfter, kHalf, kBeforeCommit, kHeadLast };

#ifdef ZDTM_TEST_HOOKS

// Where the current batch is to be cut short, counting batches.
inline Kill KillAtThisAppend() {
  static const long at =
      std::getenv("ZDTM_KILL_AT_APPEND") ? std::atol(std::getenv("ZDTM_KILL_AT_APPEND")) : 0;
  static long appends = 0;
  if (++appends != at) return Kill::kNone;
  const char *where = std::getenv("ZDTM_KILL_WHERE");
  std::string w = where ? where : "after";
  if (w == "half") return Kill::kHalf;
  if (w == "before-commit") return Kill::kBeforeCommit;
  if (w == "head-last") return Kill::kHeadLast;
  return Kill::kAfter;
}

inline void Die() { raise(SIGKILL); }

struct Write {
  int fd;
  uint64_t offset;
  uint64_t size;
};

// The writes made since the last sync, while copies are made.
inline std::vector<Write> &Writes() {
  static std::vector<Write> *writes = new std::vector<Write>;
  return *writes;
}

// Notes a pwrite to the file open at fd.
inline void Wrote(int fd, uint64_t offset, uint64_t size) {
  if (std::getenv("ZDTM_SYNC_COPY_DIR") != nullptr) Writes().push_back({fd, offset, size});
}

inline void BeforeSync(int fd) {
  const char *dir = std::getenv("ZDTM_SYNC_COPY_DIR");
  if (dir == nullptr) return;
  static int copies = 0;
  char name[32];
  std::snprintf(name, sizeof name, "/%06d", copies++);
  const std::string path = std::string(dir) + name;
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  char buffer[1 << 16];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
    if (write(out, buffer, static_cast<size_t>(n)) != n) break;
  close(out);
  std::string listed;
  for (const Write &w : Writes())
    if (w.fd == fd) listed += std::to_string(w.offset) + " " + std::to_string(w.size) + "\n";
  Writes().clear();
  out = open((path + ".writes").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  ssize_t written = write(out, listed.data(), listed.size());
  (void)written;
  close(out);
}

// Whether this sync of the box file is to fail, counting syncs.
inline bool FailThisSync() {
  static const long at =
      std::getenv("ZDTM_FAIL_SYNC") ? std::atol(std::getenv("ZDTM_FAIL_SYNC")) : 0;
  static long syncs = 0;
  return ++syncs == at;
}

// The errno value a sync that is to fail answers.
inline int FailedSyncError() {
  const char *error = std::getenv("ZDTM_FAIL_SYNC_ERRNO");
  std::string e = error ? error : "";
  if (e == "ENOSPC") return ENOSPC;
  if (e == "EDQUOT") return EDQUOT;
  return EIO;
}

// The errno value a directory's open (at "open") or fsync (at "sync") is
// to fail with, or 0.
inline int FailDirectorySync(const char *at) {
  const char *where = std::getenv("ZDTM_FAIL_DIR_SYNC");
  if (where == nullptr || std::string(where) != at) return 0;
  return std::string(at) == "open" ? EMFILE : EIO;
}
inline bool KillAfterLink() { return std::getenv("ZDTM_KILL_AFTER_LINK") != nullptr; }

inline uint64_t SyncBytes(uint64_t normal) {
  const char *bytes = std::getenv("ZDTM_SYNC_BYTES");
  return bytes ? std::strtoull(bytes, nullptr, 10) : normal;
}

// How long a sync beside the appends is to sleep first, in ms.
inline long SyncDelay() {
  const char *delay = std::getenv("ZDTM_SYNC_DELAY_MS");
  return delay ? std::atol(delay) : 0;
}

inline bool FailCompaction() { return std::getenv("ZDTM_FAIL_COMPACTION") != nullptr; }
inline bool KillInCompaction() { return std::getenv("ZDTM_KILL_COMPACTION") != nullptr; }
inline bool NoLinks() { return std::getenv("ZDTM_NO_LINKS") != nullptr; }
inline bool NoTmpfile() { return std::getenv("ZDTM_NO_TMPFILE") != nullptr || NoLinks(); }

#else

inline Kill KillAtThisAppend() { return Kill::kNone; }
inline void Die() {}
inline void Wrote(int, uint64_t, uint64_t) {}
inline void BeforeSync(int) {}
inline bool FailThisSync() { return false; }
inline int FailedSyncError() { return EIO; }
inline int FailDirectorySync(const char *) { return 0; }
inline bool KillAfterLink() { return false; }
inline uint64_t SyncBytes(uint64_t normal) { return normal; }
inline long SyncDelay() { return 0; }
inline bool FailCompaction() { return false; }
inline bool KillInCompaction() { return false; }
inline bool NoLinks() { return false; }
inline bool NoTmpfile() { return false; }

#endif  // ZDTM_TEST_HOOKS

}  // namespace hooks
}  // namespace zdtm

// True, or, when compaction is to fail, false with errno set to ENOSPC.
#define ZDTM_HOOK_COMPACT_WRITE()                                           \
  ((!::zdtm::hooks::KillInCompaction() || (::zdtm::hooks::Die(), false)) && \
   (!::zdtm::hooks::FailCompaction() || (errno = ENOSPC, false)))

#endif  // ZDTM_TEST_HOOKS_H_
