// The process that opened a box (see opener.h).

#include "opener.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace zdtm {

std::atomic<unsigned> fork_count{0};

namespace {

void StepForks() { fork_count.fetch_add(1, std::memory_order_relaxed); }

const int registered = pthread_atfork(nullptr, nullptr, StepForks);

}  // namespace

Opener::Opener() : forks_(fork_count.load(std::memory_order_relaxed)), pid_(getpid()) {
  (void)registered;
}

bool Opener::SameProcessId() const { return getpid() == pid_; }

}  // namespace zdtm
