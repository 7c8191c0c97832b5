#include "dump_format.h"

#include <algorithm>

#include "box.h"
#include "json_format.h"
#include "utf8.h"

namespace zdtm {

// Escapes value from byte i on into out, until out has grown by about
// budget bytes or the value ends; returns where it stopped (always at a
// character's start).
size_t EscapeSome(const std::string &value, size_t i, size_t budget, std::string *out);

namespace {

void AppendHex(std::string *out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 15]);
}

// Appends card number of box, if it has one, in style, handing out to
// spill (which sinks and clears it; false if the sink failed) whenever it
// is past kPiece.  False, with nothing more of the card appended, if a
// value cannot be read (then *stopped is false) or the sink failed (true).
bool AppendCard(const Box &box, uint16_t number, DumpStyle style, std::string *out,
                const std::function<bool()> &spill, bool *stopped) {
  CardPieces pieces(out, spill, stopped);
  if (!box.cards().Contains(number)) return true;
  const bool json = style == DumpStyle::kJson;
  auto spill_if_full = [&] { return pieces.SpillIfFull(); };
  std::string value;
  bool first = true;
  bool failed = false;  // a value could not be read, or the sink failed
  auto append_field = [&](const Field &field) {
    if (failed) return;
    if (!box.ReadValue(field, &value)) {
      failed = true;
      return;
    }
    const std::string tag(reinterpret_cast<const char *>(&field.tag), 4);
    if (json) {
      *out += first ? "{" : ",{";
      AppendJsonBytes("tag", tag, out);
      *out += ',';
      if (!AppendJsonBytes("value", value, out, spill_if_full)) return void(failed = true);
      *out += '}';
      if (!spill_if_full()) return void(failed = true);
    } else {
      *out += "  ";
      *out += EscapeTag(tag);
      *out += " \"";
      for (size_t i = 0; i < value.size();) {
        i = EscapeSome(value, i, kPiece, out);
        if (!spill_if_full()) return void(failed = true);
      }
      *out += "\"\n";
    }
    first = false;
  };
  *out += json ? "{\"card\":" + std::to_string(number) + ",\"fields\":["
               : "card " + std::to_string(number) + "\n";
  // The fields are visited, not listed: a card's memory is its record (in
  // the box already) and one value, however many fields it has.
  if (!box.VisitCardFields(number, append_field) || failed) {
    pieces.Abandon();
    return false;
  }
  if (json) *out += "]}\n";
  return true;
}

}  // namespace

// C1 controls and the characters that reorder or redirect text.
bool ActsOnDisplay(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string EscapeTag(const std::string &tag) {
  std::string out;
  for (unsigned char byte : tag) {
    if (byte >= 0x21 && byte <= 0x7E && byte != '\\' && byte != '"')
      out.push_back(static_cast<char>(byte));
    else
      AppendHex(&out, byte);
  }
  return out;
}

std::string EscapeValue(const std::string &value) {
  std::string out;
  out.reserve(value.size());
  EscapeSome(value, 0, ~size_t{0}, &out);
  return out;
}

size_t EscapeSome(const std::string &value, size_t i, size_t budget, std::string *text) {
  std::string &out = *text;
  const size_t limit = out.size() + std::min(budget, ~size_t{0} - out.size());
  while (i < value.size() && out.size() < limit) {
    unsigned char byte = static_cast<unsigned char>(value[i]);
    uint32_t c = 0;
    size_t length = 0;
    if (byte == '\\' || byte == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if ((length = DecodeUtf8(value, i, &c)) != 0 && !ActsOnDisplay(c)) {
      out.append(value, i, length);
      i += length;
    } else {
      if (length == 0) length = 1;
      for (size_t end = i + length; i < end; ++i)
        AppendHex(&out, static_cast<unsigned char>(value[i]));
    }
  }
  return i;
}

DumpEnd EachCardInPieces(const Box &box, const CardFilter &wanted, const CardAppender &append,
                         const std::function<bool(const std::string &)> &sink, std::string *out,
                         uint16_t *card) {
  DumpEnd end = DumpEnd::kDone;
  bool stopped = false;
  const std::function<bool()> spill = [&sink, out] {
    bool sunk = sink(*out);
    out->clear();
    return sunk;
  };
  box.cards().ForEachCard([&](uint16_t number) {
    if (wanted && !wanted(number)) return true;
    if (!append(number, out, spill, &stopped)) {
      *card = number;
      end = stopped                      ? DumpEnd::kStopped
            : out->empty() || sink(*out) ? DumpEnd::kUnreadable
                                         : DumpEnd::kStopped;
      return false;
    }
    if (out->size() >= kPiece) {
      if (!sink(*out)) end = DumpEnd::kStopped;
      out->clear();
    }
    return end == DumpEnd::kDone;
  });
  return end;
}

DumpEnd DumpCards(const Box &box, const std::function<bool(const std::string &)> &sink,
                  uint16_t *card, DumpStyle style, const CardFilter &wanted) {
  std::string out;
  auto append = [&](uint16_t number, std::string *text, const std::function<bool()> &spill,
                    bool *stopped) { return AppendCard(box, number, style, text, spill, stopped); };
  DumpEnd end = EachCardInPieces(box, wanted, append, sink, &out, card);
  if (end != DumpEnd::kDone) return end;
  return out.empty() || sink(out) ? DumpEnd::kDone : DumpEnd::kStopped;
}

bool AppendCards(const Box &box, std::string *out) {
  uint16_t card = 0;
  return DumpCards(
             box,
             [out](const std::string &text) {
               *out += text;
               return true;
             },
             &card) == DumpEnd::kDone;
}

}  // namespace zdtm
