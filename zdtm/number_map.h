// A set of card numbers (0 to 0xFFFF) that finds its lowest missing number
// in a range, and visits its members, without looking at every number.

#ifndef ZDTM_NUMBER_MAP_H_
#define ZDTM_NUMBER_MAP_H_

#include <cstdint>
#include <type_traits>

namespace zdtm {

class NumberMap {
 public:
  bool Contains(uint16_t n) const { return (words_[n >> 6] >> (n & 63)) & 1; }
  // Whether any of the 64 numbers that share n's word is in the set.
  bool AnyInWord(uint16_t n) const { return words_[n >> 6] != 0; }

  void Insert(uint16_t n) {
    words_[n >> 6] |= uint64_t{1} << (n & 63);
    if (words_[n >> 6] == ~uint64_t{0}) full_[n >> 12] |= uint64_t{1} << ((n >> 6) & 63);
  }

  void Erase(uint16_t n) {
    words_[n >> 6] &= ~(uint64_t{1} << (n & 63));
    full_[n >> 12] &= ~(uint64_t{1} << ((n >> 6) & 63));
  }

  void Assign(uint16_t n, bool present) { present ? Insert(n) : Erase(n); }

  // How many numbers in [low, high] are not in the set.
  unsigned CountMissing(uint16_t low, uint16_t high) const {
    unsigned missing = 0;
    for (unsigned n = low; n <= high; ++n) missing += !Contains(static_cast<uint16_t>(n));
    return missing;
  }

  // Calls visit(n) for each number in the set, in increasing order; a visit
  // that returns bool stops the walk by returning false.  Whether every
  // number was visited.
  template <typename Visit>
  bool ForEach(Visit visit) const {
    for (unsigned w = 0; w < 1024; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        uint16_t n = static_cast<uint16_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(bits)));
        if constexpr (std::is_void_v<decltype(visit(n))>)
          visit(n);
        else if (!visit(n))
          return false;
      }
    }
    return true;
  }

  // The lowest number in [low, high] not in the set, or -1 if none.
  int LowestMissing(uint16_t low, uint16_t high) const {
    unsigned first = low >> 6, last = high >> 6;
    for (unsigned s = first >> 6; s <= last >> 6; ++s) {
      uint64_t open = ~full_[s];  // words of this group with a free number
      if (s == first >> 6) open &= ~uint64_t{0} << (first & 63);
      if (s == last >> 6 && (last & 63) != 63) open &= (uint64_t{2} << (last & 63)) - 1;
      for (; open != 0; open &= open - 1) {
        unsigned w = s * 64 + static_cast<unsigned>(__builtin_ctzll(open));
        uint64_t free_bits = ~words_[w];
        if (w == first) free_bits &= ~uint64_t{0} << (low & 63);
        if (free_bits == 0) continue;
        int n = static_cast<int>(w * 64 + static_cast<unsigned>(__builtin_ctzll(free_bits)));
        return n <= high ? n : -1;
      }
    }
    return -1;
  }

 private:
  uint64_t words_[1024] = {};
  uint64_t full_[16] = {};  // bit w: words_[w] is full
};

}  // namespace zdtm

#endif  // ZDTM_NUMBER_MAP_H_
