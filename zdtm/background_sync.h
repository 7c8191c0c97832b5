// A sync of the box file run on a thread of the library's own, so that the
// writer goes on appending while the storage works: at most one at a time,
// waited for before the next one starts and before the writer goes away.
//
// The thread does nothing but the sync: it touches no state of the writer's,
// and the fault hooks (copies of the file, failing syncs) run in the
// caller's thread when the sync is started, in the order the syncs come.
// It is started with every signal blocked, so that the program's signals
// are never handled on it.  A process forked while a sync is in flight has
// no such thread: there Wait answers EIO at once, since it cannot know
// whether the sync succeeded, and the handle is dropped without a join.
//
// Functions that can fail return 0 or an errno value.

#ifndef ZDTM_BACKGROUND_SYNC_H_
#define ZDTM_BACKGROUND_SYNC_H_

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zdtm {

class BackgroundSync {
 public:
  BackgroundSync() = default;
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync &) = delete;
  BackgroundSync &operator=(const BackgroundSync &) = delete;

  // Whether a sync was started and not waited for yet.
  bool busy() const { return thread_ != nullptr; }
  // Whether that sync has returned, so that Wait will not block.
  bool done() const { return done_.load(std::memory_order_acquire); }

  // Starts fdatasync(fd) on a thread, or, with fail an errno value, a sync
  // that fails with it without syncing (the test build's hook).  False
  // when no thread can be started; nothing runs then.  Only when not
  // busy().
  bool Start(int fd, int fail);
  // Waits for the sync in flight and returns its errno value, or 0.
  int Wait();

 private:
  std::unique_ptr<std::thread> thread_;
  std::atomic<bool> done_{false};
  int result_ = 0;   // written by the thread before done_
  pid_t owner_ = 0;  // the process that started it
};

}  // namespace zdtm

#endif  // ZDTM_BACKGROUND_SYNC_H_
