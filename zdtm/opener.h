// The process that opened a box.  A process forked from it shares the
// box's file, its lock and its mapping of the file's end, but not its sync
// thread nor what it knows of the file: a child that wrote, cut short,
// synced or unlocked the box would undo its parent's work under it.  So in
// any other process every call on the box answers an error and touches
// nothing of the file, and closing it there only frees the memory.
//
// A fork is noticed by a count that a pthread_atfork handler steps in every
// child, read at each call (a process id asked of the system at each call
// would cost a system call a card); and at the close, which cuts the file
// short, by the process id too, for a child made without the handlers
// (_Fork, a raw clone).

#ifndef ZDTM_OPENER_H_
#define ZDTM_OPENER_H_

#include <sys/types.h>

#include <atomic>

namespace zdtm {

// Stepped in every child a fork makes, before fork returns there; read
// inline, since every call on a box reads it.
extern std::atomic<unsigned> fork_count;

class Opener {
 public:
  Opener();
  // Whether this is the process that made it; thorough also asks the
  // system for the process id (a system call).
  bool Here(bool thorough) const {
    if (fork_count.load(std::memory_order_relaxed) != forks_) return false;
    return !thorough || SameProcessId();
  }

 private:
  bool SameProcessId() const;

  unsigned forks_;
  pid_t pid_;
};

}  // namespace zdtm

#endif  // ZDTM_OPENER_H_
