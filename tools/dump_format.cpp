#include "dump_format.h"

#include "box.h"
#include "json_format.h"
#include "utf8.h"

namespace zdtm {

namespace {

void AppendHex(std::string *out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 15]);
}

// Appends card number of box, if it has one, in style.  False, with nothing
// of the card appended, if a value cannot be read.
bool AppendCard(const Box &box, uint16_t number, DumpStyle style, std::string *out) {
  if (!box.cards().Contains(number)) return true;
  const bool json = style == DumpStyle::kJson;
  const size_t start = out->size();
  *out += json ? "{\"card\":" + std::to_string(number) + ",\"fields\":["
               : "card " + std::to_string(number) + "\n";
  std::string value;
  Fields fields;
  if (!box.CardFields(number, &fields)) {
    out->resize(start);
    return false;
  }
  bool first = true;
  for (const Field &field : fields) {
    if (!box.ReadValue(field, &value)) {
      out->resize(start);
      return false;
    }
    const std::string tag(reinterpret_cast<const char *>(&field.tag), 4);
    if (json) {
      *out += first ? "{" : ",{";
      AppendJsonBytes("tag", tag, out);
      *out += ',';
      AppendJsonBytes("value", value, out);
      *out += '}';
    } else {
      *out += "  ";
      *out += EscapeTag(tag);
      *out += " \"";
      *out += EscapeValue(value);
      *out += "\"\n";
    }
    first = false;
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
  for (size_t i = 0; i < value.size();) {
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
  return out;
}

DumpEnd EachCardInPieces(const Box &box, const CardFilter &wanted,
                         const std::function<bool(uint16_t, std::string *)> &append,
                         const std::function<bool(const std::string &)> &sink, std::string *out,
                         uint16_t *card) {
  DumpEnd end = DumpEnd::kDone;
  box.cards().ForEachCard([&](uint16_t number) {
    if (wanted && !wanted(number)) return true;
    if (!append(number, out)) {
      *card = number;
      end = out->empty() || sink(*out) ? DumpEnd::kUnreadable : DumpEnd::kStopped;
      return false;
    }
    if (out->size() >= (1u << 16)) {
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
  auto append = [&box, style](uint16_t number, std::string *text) {
    return AppendCard(box, number, style, text);
  };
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
