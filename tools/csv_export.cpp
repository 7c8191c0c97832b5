// A box's cards as CSV (see csv_export.h).

#include "csv_export.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "template_table.h"
#include "zdtm_reader.h"

namespace zdtm {

namespace {

// Appends value to out as one CSV field, quoted when it must be, until out
// has grown by about budget bytes or the value ends; returns where it
// stopped.  quoted says whether the field is quoted (decided once, before
// its first piece).
size_t AppendCsvValue(std::string_view value, size_t i, size_t budget, bool quoted,
                      std::string *out) {
  const size_t limit = out->size() + budget;
  while (i < value.size() && out->size() < limit) {
    size_t end = value.find('"', i);
    size_t stop = std::min(end == std::string_view::npos ? value.size() : end, i + budget);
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
// field; the fields are gone through first (they need not come in the
// columns' order), then each cell's value is read a piece at a time,
// once to see whether it needs quotes and once to write it.  False, with
// the row dropped (but for what was handed on), if a record or value
// cannot be read.
bool AppendCardRow(reader::FieldCursor *cursor, ValuePieces *value, const Columns &columns,
                   uint16_t number, const SkipReport &skip, Output *out) {
  static const uint32_t kAttrTag = [] {
    uint32_t tag;
    std::memcpy(&tag, "ATTR", sizeof tag);
    return tag;
  }();
  std::vector<reader::Field> cells(columns.names.size());
  std::vector<bool> filled(columns.names.size(), false);
  cursor->Start(number);
  reader::Field field;
  int step;
  while ((step = cursor->Next(&field)) == 1) {
    uint32_t tag;
    std::memcpy(&tag, field.tag, 4);
    if (tag == kAttrTag) continue;
    auto column = columns.by_tag.find(tag);
    if (column == columns.by_tag.end()) {
      skip(number, tag, "not in the map");
      continue;
    }
    if (filled[column->second]) {
      skip(number, tag, "a second field for the same attribute");
      continue;
    }
    filled[column->second] = true;
    cells[column->second] = field;
  }
  if (step != 0) return false;
  std::string &text = out->text();
  out->Mark();
  text += std::to_string(number);
  for (size_t c = 0; c < cells.size(); ++c) {
    text += ',';
    if (!filled[c]) continue;
    value->Start(cells[c]);
    bool quoted = false;
    while (!quoted && value->Next()) {
      quoted = value->bytes().find_first_of(",\"\r\n") != std::string_view::npos;
      value->Used(value->bytes().size());
    }
    if (value->failed()) {
      out->DropToMark();
      return false;
    }
    value->Rewind();
    if (quoted) text += '"';
    while (value->Next()) {
      std::string_view bytes = value->bytes();
      for (size_t i = 0; i < bytes.size();) {
        i = AppendCsvValue(bytes, i, kPiece, quoted, &text);
        out->FlushIfFull();
      }
      value->Used(bytes.size());
    }
    if (value->failed()) {
      out->DropToMark();
      return false;
    }
    if (quoted) text += '"';
    out->FlushIfFull();
  }
  text += "\r\n";
  return true;
}

}  // namespace

DumpEnd ExportCardsAsCsv(const reader::Box &box, const RecordMap &map, Output *out,
                         const SkipReport &skip, uint16_t *card, const CardFilter &wanted) {
  const Columns columns = MakeColumns(map);
  std::string &text = out->text();
  text += "card";
  for (const std::string &name : columns.names) text += "," + QuoteField(name);
  text += "\r\n";
  reader::FieldCursor cursor(box);
  ValuePieces value(box);
  for (long n = box.NextCard(-1); n >= 0 && !out->failed(); n = box.NextCard(n)) {
    const uint16_t number = static_cast<uint16_t>(n);
    if (number == ZDTM_READER_SYSTEM_CARD || (wanted && !wanted(number))) continue;
    if (!AppendCardRow(&cursor, &value, columns, number, skip, out)) {
      *card = number;
      out->Flush();
      return DumpEnd::kUnreadable;
    }
  }
  out->Flush();
  return DumpEnd::kDone;
}

}  // namespace zdtm
