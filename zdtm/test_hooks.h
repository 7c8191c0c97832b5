// Fault injection for the library's own tests.  Compiled only into the
// test build (ZDTM_TEST_HOOKS), never into the installed library.
//
//   ZDTM_KILL_AT_APPEND=k   the process kills itself at its k-th batch:
//                           after writing it, or, with ZDTM_KILL_TORN set,
//                           after writing only its first half
//   ZDTM_FAIL_COMPACTION=1  compaction's writes fail as on a full disk
//   ZDTM_KILL_COMPACTION=1  the process kills itself after compaction's
//                           first write
//   ZDTM_NO_TMPFILE=1       new files are written under a name from the
//                           start, as where O_TMPFILE is not to be had

#ifndef ZDTM_TEST_HOOKS_H_
#define ZDTM_TEST_HOOKS_H_

#ifdef ZDTM_TEST_HOOKS

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zdtm {
namespace hooks {

inline long KillAt() {
  static const long at = std::getenv("ZDTM_KILL_AT_APPEND")
                             ? std::atol(std::getenv("ZDTM_KILL_AT_APPEND"))
                             : 0;
  return at;
}

inline long &Appends() {
  static long appends = 0;
  return appends;
}

}  // namespace hooks
}  // namespace zdtm

#define ZDTM_HOOK_APPEND(size)                                            \
  do {                                                                    \
    if (++::zdtm::hooks::Appends() == ::zdtm::hooks::KillAt() &&          \
        std::getenv("ZDTM_KILL_TORN") != nullptr)                         \
      (size) /= 2;                                                        \
  } while (0)
#define ZDTM_HOOK_APPENDED()                                              \
  do {                                                                    \
    if (::zdtm::hooks::Appends() == ::zdtm::hooks::KillAt()) raise(SIGKILL); \
  } while (0)
#define ZDTM_HOOK_COMPACT_WRITE()                                         \
  ((std::getenv("ZDTM_KILL_COMPACTION") == nullptr || raise(SIGKILL) != 0) && \
   (std::getenv("ZDTM_FAIL_COMPACTION") == nullptr || (errno = ENOSPC, false)))
#define ZDTM_HOOK_NO_TMPFILE() (std::getenv("ZDTM_NO_TMPFILE") != nullptr)

#else

#define ZDTM_HOOK_APPEND(size) \
  do {                         \
  } while (0)
#define ZDTM_HOOK_APPENDED() \
  do {                       \
  } while (0)
#define ZDTM_HOOK_COMPACT_WRITE() true
#define ZDTM_HOOK_NO_TMPFILE() false

#endif  // ZDTM_TEST_HOOKS

#endif  // ZDTM_TEST_HOOKS_H_
