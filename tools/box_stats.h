// A box's figures, as boxdump --stats shows them: how many cards and fields
// it holds, how many card numbers are free, and how much of its file is
// dead.

#ifndef TOOLS_BOX_STATS_H_
#define TOOLS_BOX_STATS_H_

#include <cstdint>
#include <string>

namespace zdtm {

class Box;

struct BoxStats {
  uint32_t cards = 0;         // every card but the system card
  bool system_card = false;   // the card 0xFF00, as a killed import leaves it
  uint32_t free_numbers = 0;  // of the numbers 1 to 0xFEFF, those with no card
  uint64_t fields = 0;        // of every card, the system card's too
  uint64_t value_bytes = 0;   // the lengths of those fields' values
  uint64_t file_bytes = 0;    // the file up to its last commit
  uint64_t dead_bytes = 0;    // what the file holds beyond its live cards
};

BoxStats ComputeStats(const Box &box);

// One "name: value" line per figure.
std::string FormatStats(const BoxStats &stats);

}  // namespace zdtm

#endif  // TOOLS_BOX_STATS_H_
