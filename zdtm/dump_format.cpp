/*
 * Renders a card of an open box as text. AppendCard walks the card's fields in the order the card
 * table gives them, reads each value from the box and passes tag and value through separate
 * escapers. Both fall back on AppendHex for bytes they cannot show, but the value escaper first
 * asks Utf8Length whether a multi-byte character starts there.
 */
#include "dump_format.h"

#include <cstddef>

#include "box.h"

namespace zdtm {

namespace {

void AppendHex(std::string *out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 15]);
}

// The length of the well-formed UTF-8 sequence of two to four bytes at
// text[i], or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(const std::string &text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // The bounds test makes a sequence cut off by the end of text count as malformed instead of
  // being read past it.
  auto continuation = [&](size_t k) {
    return k < text.size() && (byte(k) & 0xC0) == 0x80;
  };
  unsigned char lead = byte(i);
  // Leads 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(i + 1) || !continuation(i + 2)) return 0;
    // E0 80 80 would be an overlong zero, and ED A0 80 the surrogate U+D800.
    if (lead == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (lead == 0xED && byte(i + 1) > 0x9F) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
      return 0;
    if (lead == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xF4 && byte(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

std::string EscapeTag(const std::string &tag) {
  std::string out;
  for (unsigned char byte : tag) {
    // Space is escaped too, as \x20, so a tag stays one word in front of its quoted value.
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
    if (byte == '\\' || byte == '"') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (size_t length = Utf8Length(value, i)) {
      out.append(value, i, length);
      i += length;
    } else {
      // One byte is escaped and the scan resumes at the next, so E2 82 41 becomes \xe2\x82A.
      AppendHex(&out, byte);
      ++i;
    }
  }
  return out;
}

bool AppendCard(const Box &box, uint16_t number, std::string *out) {
  if (!box.cards().Contains(number)) return true;
  *out += "card " + std::to_string(number) + "\n";
  std::string value;
  for (const Field &field : box.cards().Get(number)) {
    // On failure out keeps the card line and the fields appended before this one.
    if (!box.ReadValue(field, &value)) return false;
    *out += "  ";
    *out += EscapeTag(std::string(reinterpret_cast<const char *>(&field.tag), 4));
    *out += " \"";
    *out += EscapeValue(value);
    *out += "\"\n";
  }
  return true;
}

}  // namespace zdtm
