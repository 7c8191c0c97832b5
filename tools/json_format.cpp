#include "json_format.h"

#include <cstdint>

#include "dump_format.h"
#include "utf8.h"

namespace zdtm {

namespace {

const char kDigits[] = "0123456789abcdef";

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

std::string QuoteJson(const std::string &text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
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
      size_t length = DecodeUtf8(text, i, &c);
      if (length == 0) {
        // Not UTF-8, which callers do not pass: still valid JSON.
        AppendUnicodeEscape(0xFFFD, &out);
        ++i;
        continue;
      }
      if (ActsOnDisplay(c) || c == 0x2028 || c == 0x2029)
        AppendUnicodeEscape(c, &out);
      else
        out.append(text, i, length);
      i += length;
    }
  }
  out.push_back('"');
  return out;
}

void AppendJsonBytes(const char *name, const std::string &bytes, std::string *out) {
  out->push_back('"');
  out->append(name);
  if (IsUtf8(bytes)) {
    out->append("\":");
    out->append(QuoteJson(bytes));
    return;
  }
  out->append("_hex\":\"");
  for (unsigned char byte : bytes) {
    out->push_back(kDigits[byte >> 4]);
    out->push_back(kDigits[byte & 15]);
  }
  out->push_back('"');
}

}  // namespace zdtm
