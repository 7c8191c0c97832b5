// boxcheck's report (see check_report.h).

#include "check_report.h"

#include <cstdint>
#include <cstdio>

#include "dump_format.h"
#include "utf8.h"

namespace boxtools {

// Walks the text one character at a time: whatever may stand is copied whole, the rest is written
// byte by byte. U+0085, well formed as C2 85, is refused by ActsOnDisplay and comes out as
// \xc2\x85.
std::string MakeSafeToShow(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    uint32_t c = 0;
    size_t length = byte >= 0x20 && byte <= 0x7E ? 1 : DecodeUtf8(text, i, &c);
    if (length != 0 && (length == 1 || !boxtools::ActsOnDisplay(c))) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // The end is fixed before i moves. A malformed sequence gives up one byte only, so decoding
    // resumes at the very next one.
    for (size_t end = i + (length == 0 ? 1 : length); i < end; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += hex;
    }
  }
  return out;
}

std::string FormatCount(long count, const char *word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Files the line under its kind and counts it. The same label used for a problem and for a warning
// makes two kinds. Entries of kinds_ are neither moved nor removed, so the index stored in a line
// stays valid.
void CheckReport::Add(const char *kind, bool warning, const std::string &where,
                      const std::string &line) {
  int index = 0;
  while (index < static_cast<int>(kinds_.size()) &&
         (kinds_[index].label != kind || kinds_[index].warning != warning))
    ++index;
  if (index == static_cast<int>(kinds_.size())) kinds_.push_back({kind, warning, 0});
  ++kinds_[index].count;
  lines_.push_back({index, where, line});
  ++(warning ? warnings_ : problems_);
}

void CheckReport::AddProblem(const char *kind, const std::string &where, const std::string &text) {
  Add(kind, false, where, where + ": " + text);
}

void CheckReport::AddWarning(const char *kind, const std::string &where, const std::string &text) {
  Add(kind, true, where, "warning: " + where + ": " + text);
}

void CheckReport::AddProblemLine(const char *kind, const std::string &where,
                                 const std::string &line) {
  Add(kind, false, where, line);
}

// Index -1 keeps a note out of the kinds and of both totals, so Summary does not count it.
void CheckReport::AddNote(const std::string &line) { lines_.push_back({-1, "", line}); }

std::vector<std::string> CheckReport::Lines(Detail detail) const {
  std::vector<std::string> out;
  if (detail == kQuiet) return out;
  // For each kind: the lines shown so far, and where its last line lies.
  std::vector<long> shown(kinds_.size(), 0);
  // Later lines overwrite earlier ones here, leaving the place of each kind's last line. The
  // pointers reach into lines_, which must not change meanwhile.
  std::vector<const std::string *> last(kinds_.size(), nullptr);
  for (const Line &line : lines_)
    if (line.kind >= 0) last[line.kind] = &line.where;
  for (const Line &line : lines_) {
    if (line.kind < 0 || detail == kAll) {
      out.push_back(line.text);
      continue;
    }
    const Kind &kind = kinds_[line.kind];
    long &count = shown[line.kind];
    if (count < kShownPerKind) out.push_back(line.text);
    // Equality holds once per kind, so its count line follows the fifth line directly. Eight lines
    // give five and "3 more"; exactly five give no count line.
    if (++count == kShownPerKind && kind.count > kShownPerKind)
      out.push_back(std::string(kind.warning ? "warning: " : "") + kind.label + ": " +
                    std::to_string(kind.count - kShownPerKind) + " more, the last at " +
                    *last[line.kind] + " (--all shows every one)");
  }
  return out;
}

std::string CheckReport::Summary(long records) const {
  std::string summary = FormatCount(records, "record") + ", " + FormatCount(problems_, "problem");
  if (warnings_ > 0) summary += ", " + FormatCount(warnings_, "warning");
  std::string kinds;
  // Problems first, then warnings, each in the order first met.
  for (bool warning : {false, true})
    for (const Kind &kind : kinds_)
      if (kind.warning == warning)
        kinds += (kinds.empty() ? "" : "; ") + kind.label + ": " + std::to_string(kind.count);
  // One problem in three records reads "3 records, 1 problem (label: 1)"; without kinds the
  // brackets are left out.
  return kinds.empty() ? summary : summary + " (" + kinds + ")";
}

}  // namespace boxtools
