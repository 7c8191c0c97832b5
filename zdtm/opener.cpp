// The process that opened a box (see opener.h).

#include "opener.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace zdtm {

namespace {

// Stepped in every child a fork makes, before fork returns there.
std::atomic<unsigned> forks{0};

void StepForks() { forks.fetch_add(1, std::memory_order_relaxed); }

const int registered = pthread_atfork(nullptr, nullptr, StepForks);

}  // namespace

Opener::Opener() : forks_(forks.load(std::memory_order_relaxed)), pid_(getpid()) {
  (void)registered;
}

bool Opener::Here(bool thorough) const {
  if (forks.load(std::memory_order_relaxed) != forks_) return false;
  return !thorough || getpid() == pid_;
}

}  // namespace zdtm
