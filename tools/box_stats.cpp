#include "box_stats.h"

#include "box.h"
#include "format.h"

namespace zdtm {

// The live part of the file is what compaction would write (Box::LiveSize).
BoxStats ComputeStats(const Box &box) {
  BoxStats stats;
  stats.free_numbers = box.cards().numbers().CountMissing(1, kLastCardNumber);
  box.cards().ForEachCard([&](uint16_t number) {
    if (number == kSystemCard)
      stats.system_card = true;
    else
      ++stats.cards;
    // Counted as the fields are read, none kept; a card whose record
    // cannot be read counts for nothing (a check reports it).
    uint64_t fields = 0, value_bytes = 0;
    auto count = [&](const Field &field) {
      ++fields;
      value_bytes += field.length();
    };
    if (!box.VisitCardFields(number, count)) return;
    stats.fields += fields;
    stats.value_bytes += value_bytes;
  });
  stats.file_bytes = box.size();
  const uint64_t live = box.LiveSize();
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
