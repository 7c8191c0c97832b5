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

namespace zdtm {

class Opener {
 public:
  Opener();
  // Whether this is the process that made it; thorough also asks the
  // system for the process id (a system call).
  bool Here(bool thorough) const;

 private:
  unsigned forks_;
  pid_t pid_;
};

}  // namespace zdtm

#endif  // ZDTM_OPENER_H_
