// Arrays of integers that start as zeros without being written: their
// memory comes from calloc, which hands out large blocks as fresh pages
// of the system's that read as zeros, so that the index arrays of 65,536
// entries (one per card number) cost an open of a box with few cards
// neither a pass of stores nor a page fault for each of their pages.

#ifndef ZDTM_ZEROED_H_
#define ZDTM_ZEROED_H_

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zdtm {

template <typename T>
struct ZeroedAllocator {
  static_assert(std::is_integral_v<T>, "zero bytes are the value of an integer only");
  using value_type = T;

  ZeroedAllocator() = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U> &) {}

  T *allocate(size_t n) {
    void *memory = std::calloc(n, sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T *>(memory);
  }
  void deallocate(T *memory, size_t) { std::free(memory); }

  // A value-initialized element is the zero calloc left there.
  template <typename U>
  void construct(U *) noexcept {}
  template <typename U, typename... Args>
  void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const ZeroedAllocator<U> &) const {
    return true;
  }
  template <typename U>
  bool operator!=(const ZeroedAllocator<U> &) const {
    return false;
  }
};

// Only for arrays sized once, at construction: a value-initialized element
// is zero only in memory fresh from allocate, so a resize within the
// capacity, after a clear, would show the old values.
template <typename T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

}  // namespace zdtm

#endif  // ZDTM_ZEROED_H_
