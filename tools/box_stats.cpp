/*
 * Turns a box's figures into text, one "name: value" line each, without touching the box itself.
 */
#include "box_stats.h"

namespace zdtm {

std::string FormatStats(const zdtm_box_figures &stats) {
  std::string out;
  // Appends to out by reference, so the order of the calls below is the order of the lines.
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
