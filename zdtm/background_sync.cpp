// A sync of the box file on a thread of its own (see background_sync.h).

#include "background_sync.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <vector>

#include "test_hooks.h"

namespace zdtm {

BackgroundSync::~BackgroundSync() { Wait(); }

bool BackgroundSync::Start(int fd, int fail) {
  done_.store(false, std::memory_order_relaxed);
  result_ = 0;
  const long delay = hooks::SyncDelay();
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::make_unique<std::thread>([this, fd, fail, delay] {
      if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      int result = fail;
      if (fail == 0) result = fdatasync(fd) == 0 ? 0 : errno;
      result_ = result;
      done_.store(true, std::memory_order_release);
    });
  } catch (const std::system_error &) {
    thread_.reset();
  } catch (const std::bad_alloc &) {
    thread_.reset();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (thread_ == nullptr) return false;
  owner_ = getpid();
  return true;
}

int BackgroundSync::Wait() {
  if (thread_ == nullptr) return 0;
  if (getpid() != owner_) {
    // A forked child: the thread was its parent's and is not here to join.
    // Its handle is kept where it stays reachable, never destroyed.  What
    // it wrote before the fork, if it had returned, is the child's memory
    // too: the acquire says so to ThreadSanitizer, which does not take a
    // fork for the join it is here.
    (void)done_.load(std::memory_order_acquire);
    static std::vector<std::thread *> *orphans = new std::vector<std::thread *>;
    orphans->push_back(thread_.release());
    return EIO;
  }
  thread_->join();
  thread_.reset();
  return result_;
}

}  // namespace zdtm
