/*
 * Turns a card's bytes into JSON text, either from a string held in memory or from a value read in
 * pieces. Whether the bytes are UTF-8 is settled before a member is begun, since its name already
 * differs: plain for text, with _hex added for digits. QuoteJsonSome does the escaping for both
 * and can stop part way, so that a long value is escaped and handed on bit by bit. A value read in
 * pieces is therefore walked twice, with Rewind between the walks.
 */
#include "json_format.h"

#include <algorithm>
#include <cstdint>

#include "dump_format.h"
#include "utf8.h"

namespace zdtm {

namespace {

const char kDigits[] = "0123456789abcdef";

// Writes four digits, highest first, so c must be at most 0xFFFF: 0x2028 gives 2, 0, 2, 8 at
// shifts 12, 8, 4 and 0.
void AppendUnicodeEscape(uint32_t c, std::string *out) {
  out->append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kDigits[(c >> shift) & 15]);
}

}  // namespace

bool IsUtf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t c = 0;
    size_t length = DecodeUtf8(text, i, &c);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t QuoteJsonSome(std::string_view text, size_t i, size_t stop, size_t budget,
                     std::string *text_out) {
  std::string &out = *text_out;
  // The sum is capped because a budget of ~size_t{0} means no limit: added to an out that holds 1
  // byte it would wrap to 0, and the loop would append nothing.
  const size_t limit = out.size() + std::min(budget, ~size_t{0} - out.size());
  while (i < stop && out.size() < limit) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      static const char kShort[] = "btnvfr";  // for 0x08 to 0x0D, but 0x0B
      if (byte >= 0x08 && byte <= 0x0D && byte != 0x0B) {
        out.push_back('\\');
        out.push_back(kShort[byte - 0x08]);
      } else {
        AppendUnicodeEscape(byte, &out);
      }
      ++i;
    } else if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
    } else {
      uint32_t c = 0;
      // Decoding may look past stop, up to the end of text, as a character that starts before stop
      // can end after it; the i returned may then lie beyond stop.
      size_t length = DecodeUtf8(text.data() + i, text.size() - i, &c);
      if (length == 0) {
        // Not UTF-8, which callers do not pass: still valid JSON.
        AppendUnicodeEscape(0xFFFD, &out);
        ++i;
        continue;
      }
      if (ActsOnDisplay(c) || c == 0x2028 || c == 0x2029)
        AppendUnicodeEscape(c, &out);
      else
        out.append(text.data() + i, length);
      i += length;
    }
  }
  return i;
}

std::string QuoteJson(const std::string &text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  QuoteJsonSome(text, 0, text.size(), ~size_t{0}, &out);
  out.push_back('"');
  return out;
}

namespace {

void AppendHexDigits(std::string_view bytes, size_t i, size_t end, std::string *out) {
  for (; i < end; ++i) {
    unsigned char byte = static_cast<unsigned char>(bytes[i]);
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
  }
}

}  // namespace

void AppendJsonBytes(const char *name, const std::string &bytes, std::string *out) {
  out->push_back('"');
  out->append(name);
  const bool utf8 = IsUtf8(bytes);
  out->append(utf8 ? "\":\"" : "_hex\":\"");
  if (utf8)
    QuoteJsonSome(bytes, 0, bytes.size(), ~size_t{0}, out);
  else
    AppendHexDigits(bytes, 0, bytes.size(), out);
  out->push_back('"');
}

bool AppendJsonValue(const char *name, ValuePieces *value, Output *out) {
  bool utf8 = true;
  while (utf8 && value->Next()) {
    const std::string_view bytes = value->bytes();
    size_t i = 0;
    while (i < value->stop()) {
      uint32_t c = 0;
      size_t length = static_cast<unsigned char>(bytes[i]) < 0x80
                          ? 1
                          : DecodeUtf8(bytes.data() + i, bytes.size() - i, &c);
      if (length == 0) {
        utf8 = false;
        break;
      }
      i += length;
    }
    value->Used(i);
  }
  if (value->failed()) return false;
  value->Rewind();
  std::string &text = out->text();
  text.push_back('"');
  text.append(name);
  text.append(utf8 ? "\":\"" : "_hex\":\"");
  // Each piece of text takes about a sink's worth (kPiece), so that a
  // value's escaped text is never held whole.
  while (value->Next()) {
    const std::string_view bytes = value->bytes();
    size_t i = 0;
    if (!utf8) {
      // Bytes, not characters: the whole piece.
      for (i = 0; i < bytes.size(); i += kPiece / 2) {
        // Half a piece of bytes makes a whole kPiece of digits, 32768 bytes giving 65536, so each
        // full step fills the buffer enough to be handed on.
        AppendHexDigits(bytes, i, std::min(bytes.size(), i + kPiece / 2), &text);
        out->FlushIfFull();
      }
      value->Used(bytes.size());
      continue;
    }
    while (i < value->stop()) {
      i = QuoteJsonSome(bytes, i, value->stop(), kPiece, &text);
      out->FlushIfFull();
    }
    value->Used(i);
  }
  if (value->failed()) return false;
  text.push_back('"');
  return true;
}

}  // namespace zdtm
