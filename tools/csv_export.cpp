// A box's cards as CSV (see csv_export.h).

#include "csv_export.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "box.h"
#include "template_table.h"

namespace zdtm {

namespace {

// Appends value to out as one CSV field, quoted when it must be, until out
// has grown by about budget bytes or the value ends; returns where it
// stopped.  quoted says whether the field is quoted (decided once, before
// its first piece).
size_t AppendCsvValue(const std::string &value, size_t i, size_t budget, bool quoted,
                      std::string *out) {
  const size_t limit = out->size() + budget;
  while (i < value.size() && out->size() < limit) {
    size_t end = value.find('"', i);
    size_t stop = std::min(end == std::string::npos ? value.size() : end, i + budget);
    out->append(value, i, stop - i);
    i = stop;
    if (i < value.size() && value[i] == '"') {
      *out += quoted ? "\"\"" : "\"";
      ++i;
    }
  }
  return i;
}

bool NeedsQuotes(const std::string &value) {
  return value.find_first_of(",\"\r\n") != std::string::npos;
}

// The CSV field of text written whole.
std::string QuoteField(const std::string &text) {
  std::string out;
  bool quoted = NeedsQuotes(text);
  if (quoted) out += '"';
  AppendCsvValue(text, 0, text.size() * 2 + 2, quoted, &out);
  if (quoted) out += '"';
  return out;
}

// The columns: the map's names that name a field (the first of each tag),
// in the template's order.
struct Columns {
  std::vector<std::string> names;
  std::unordered_map<uint32_t, size_t> by_tag;
};

Columns MakeColumns(const RecordMap &map) {
  Columns columns;
  std::unordered_map<std::string_view, uint32_t> tags;
  for (const auto &entry : map.names) tags.emplace(entry.second, entry.first);
  for (const std::string &name : map.order) {
    auto tag = tags.find(name);
    if (tag == tags.end() || columns.by_tag.count(tag->second) != 0) continue;
    columns.by_tag.emplace(tag->second, columns.names.size());
    columns.names.push_back(name);
  }
  return columns;
}

// Appends the row of one card to out: its number, then each column's
// field, visited one at a time and read into its cell; a cell is written
// once the card's fields are all read, since fields need not come in the
// columns' order.  Spilled and stopped as the XML export's elements are.
bool AppendCardRow(const Box &box, const Columns &columns, uint16_t number, const SkipReport &skip,
                   std::string *out, const std::function<bool()> &spill, bool *stopped) {
  static const uint32_t kAttrTag = [] {
    uint32_t tag;
    std::memcpy(&tag, "ATTR", sizeof tag);
    return tag;
  }();
  CardPieces pieces(out, spill, stopped);
  if (!box.cards().Contains(number)) return true;
  std::vector<Field> cells(columns.names.size());
  std::vector<bool> filled(columns.names.size(), false);
  auto take_field = [&](const Field &field) {
    if (field.tag == kAttrTag) return;
    auto column = columns.by_tag.find(field.tag);
    if (column == columns.by_tag.end()) {
      skip(number, field.tag, "not in the map");
      return;
    }
    if (filled[column->second]) {
      skip(number, field.tag, "a second field for the same attribute");
      return;
    }
    filled[column->second] = true;
    cells[column->second] = field;
  };
  if (!box.VisitCardFields(number, take_field)) {
    pieces.Abandon();
    return false;
  }
  *out += std::to_string(number);
  std::string value;
  for (size_t c = 0; c < cells.size(); ++c) {
    *out += ',';
    if (!filled[c]) continue;
    if (!box.ReadValue(cells[c], &value)) {
      pieces.Abandon();
      return false;
    }
    bool quoted = NeedsQuotes(value);
    if (quoted) *out += '"';
    for (size_t i = 0; i < value.size();) {
      i = AppendCsvValue(value, i, kPiece, quoted, out);
      if (!pieces.SpillIfFull()) return false;
    }
    if (quoted) *out += '"';
    if (!pieces.SpillIfFull()) return false;
  }
  *out += "\r\n";
  return true;
}

}  // namespace

DumpEnd ExportCardsAsCsv(const Box &box, const RecordMap &map,
                         const std::function<bool(const std::string &)> &sink,
                         const SkipReport &skip, uint16_t *card, const CardFilter &wanted) {
  const Columns columns = MakeColumns(map);
  std::string out = "card";
  for (const std::string &name : columns.names) out += "," + QuoteField(name);
  out += "\r\n";
  auto append = [&](uint16_t number, std::string *text, const std::function<bool()> &spill,
                    bool *stopped) {
    return number == kSystemCard || AppendCardRow(box, columns, number, skip, text, spill, stopped);
  };
  DumpEnd end = EachCardInPieces(box, wanted, append, sink, &out, card);
  if (end != DumpEnd::kDone) return end;
  return sink(out) ? DumpEnd::kDone : DumpEnd::kStopped;
}

}  // namespace zdtm
