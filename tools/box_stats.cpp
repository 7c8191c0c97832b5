#include "box_stats.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "box.h"
#include "format.h"

namespace zdtm {

// The live part of the file is what the box would take written afresh: the
// header, every card as a record of its own and one commit, with each
// stored value (one place in the file, which copies of a card share) once.
BoxStats ComputeStats(const Box &box) {
  BoxStats stats;
  stats.free_numbers = box.cards().numbers().CountMissing(1, kLastCardNumber);
  uint64_t framing = 0;                               // the records' bytes other than their values
  std::vector<std::pair<uint64_t, uint32_t>> stored;  // offset, length
  for (uint32_t n = 0; n <= 0xFFFF; ++n) {
    const uint16_t number = static_cast<uint16_t>(n);
    if (!box.cards().Contains(number)) continue;
    if (number == kSystemCard)
      stats.system_card = true;
    else
      ++stats.cards;
    Fields card;
    if (!box.CardFields(number, &card)) continue;  // a check reports it
    framing += RecordSize({card.data(), card.size()});
    for (const Field &field : card) {
      ++stats.fields;
      stats.value_bytes += field.length();
      framing -= field.length();
      stored.emplace_back(field.offset(), field.length());
    }
  }
  std::sort(stored.begin(), stored.end());
  stored.erase(std::unique(stored.begin(), stored.end()), stored.end());
  uint64_t live = kHeaderSize + framing + kFrameSize;
  for (const auto &value : stored) live += value.second;

  stats.file_bytes = box.size();
  stats.dead_bytes = stats.file_bytes > live ? stats.file_bytes - live : 0;
  return stats;
}

std::string FormatStats(const BoxStats &stats) {
  std::string out;
  auto line = [&out](const char *name, const std::string &value) {
    out += name;
    out += ": ";
    out += value;
    out += '\n';
  };
  line("cards", std::to_string(stats.cards));
  line("system card", stats.system_card ? "present" : "absent");
  line("free numbers", std::to_string(stats.free_numbers));
  line("fields", std::to_string(stats.fields));
  line("value bytes", std::to_string(stats.value_bytes));
  line("file bytes", std::to_string(stats.file_bytes));
  line("dead bytes", std::to_string(stats.dead_bytes));
  return out;
}

}  // namespace zdtm
