/*
 * Writes a box's cards as text or as JSON, one card after another, without holding a large value
 * in memory whole. DumpCards walks the card numbers, AppendCard goes through a card's fields,
 * ValuePieces hands out each value in pieces, and the escaped text gathers in an Output that
 * passes it to its sink as it fills. A card's start is marked before anything is written, so that
 * a read failure can drop its unfinished text. The reader of a piece must report through Used how
 * far it got before asking for the next.
 */
#include "dump_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "json_format.h"
#include "utf8.h"

namespace boxtools {

// Escapes value from byte i on into out, until out has grown by about
// budget bytes or a character would start at or past stop; returns where
// it stopped (always at a character's start).
size_t EscapeSome(std::string_view value, size_t i, size_t stop, size_t budget, std::string *out);

namespace {

void AppendHex(std::string *out, unsigned char byte) {
  static const char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 15]);
}

// Appends card number of box, which it has, in style to out; false, with
// the card's text dropped (but for what was handed on), if a record or
// value cannot be read.
bool AppendCard(zdtm::reader::FieldCursor *fields, ValuePieces *value, uint16_t number,
                DumpStyle style, Output *out) {
  const bool json = style == DumpStyle::kJson;
  std::string &text = out->text();
  // Must come before the card's first text, since DropToMark cuts back to here when a read fails.
  out->Mark();
  text += json ? "{\"card\":" + std::to_string(number) + ",\"fields\":["
               : "card " + std::to_string(number) + "\n";
  fields->Start(number);
  zdtm::reader::Field field;
  bool first = true;
  int step;
  while ((step = fields->Next(&field)) == 1) {
    // The length is given because a tag is four raw bytes, which may include a zero.
    const std::string tag(reinterpret_cast<const char *>(field.tag), 4);
    value->Start(field, fields->HeldValue());
    if (json) {
      text += first ? "{" : ",{";
      AppendJsonBytes("tag", tag, &text);
      text += ',';
      // Leaving the loop here, or on a failed value below, keeps step at 1, so the check after the
      // loop treats it like a failed record.
      if (!AppendJsonValue("value", value, out)) break;
      text += '}';
    } else {
      text += "  ";
      text += EscapeTag(tag);
      text += " \"";
      while (value->Next()) {
        size_t i = 0;
        while (i < value->stop()) {
          i = EscapeSome(value->bytes(), i, value->stop(), kPiece, &text);
          out->FlushIfFull();
        }
        // i may lie past stop(), when the last character began before it and ended after. Passing
        // i itself keeps those bytes from being written twice.
        value->Used(i);
      }
      if (value->failed()) break;
      text += "\"\n";
    }
    out->FlushIfFull();
    first = false;
  }
  if (step != 0) {
    out->DropToMark();
    return false;
  }
  if (json) text += "]}\n";
  return true;
}

}  // namespace

// C1 controls and the characters that reorder or redirect text.
bool ActsOnDisplay(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Stricter than EscapeValue: a space and every byte outside ASCII are escaped too, so the tag "AB"
// and two spaces becomes AB\x20\x20.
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
  // The largest budget stands for no limit, so one call reaches the end.
  EscapeSome(value, 0, value.size(), ~size_t{0}, &out);
  return out;
}

size_t EscapeSome(std::string_view value, size_t i, size_t stop, size_t budget, std::string *text) {
  std::string &out = *text;
  // Clamped so that the sum cannot wrap round to a small limit when the budget is the largest
  // size_t.
  const size_t limit = out.size() + std::min(budget, ~size_t{0} - out.size());
  while (i < stop && out.size() < limit) {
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
    } else if ((length = DecodeUtf8(value.data() + i, value.size() - i, &c)) != 0 &&
               !ActsOnDisplay(c)) {
      out.append(value.data() + i, length);
      i += length;
    } else {
      // A malformed byte is escaped alone; a well-formed character that acts on the display has
      // all its bytes escaped.
      if (length == 0) length = 1;
      for (size_t end = i + length; i < end; ++i)
        AppendHex(&out, static_cast<unsigned char>(value[i]));
    }
  }
  return i;
}

bool Output::Flush() {
  // After one failure the sink is not called again, but the text is still cleared, so the buffer
  // does not grow.
  if (!failed_ && !text_.empty()) failed_ = !sink_(text_);
  if (!text_.empty()) flushed_since_mark_ = true;
  text_.clear();
  mark_ = 0;
  return !failed_;
}

bool ValuePieces::Next() {
  // Set by Rewind when the only piece is still at hand: it is given out again without a read.
  if (again_) {
    again_ = false;
    return size_ > 0;
  }
  if (read_ == field_.length) {
    stop_ = 0;
    return false;
  }
  if (held_ != nullptr && field_.length <= kPiece) {
    // The whole value, where the field cursor holds it.
    data_ = held_;
    size_ = field_.length;
    read_ = field_.length;
    pieces_ = 1;
    stop_ = size_;
    return true;
  }
  if (!buffer_) buffer_.reset(new char[kBuffer]);
  data_ = buffer_.get();
  // Bytes the caller left unused move to the front, so a character cut by the piece's end joins
  // its remaining bytes. If a piece of n bytes was used up to n - 2, two bytes are kept and the
  // new ones follow them.
  const size_t kept = size_ - std::min(used_, size_);
  std::memmove(buffer_.get(), buffer_.get() + (size_ - kept), kept);
  used_ = 0;
  const size_t more = std::min<size_t>(kPiece, field_.length - read_);
  // A short read counts as a failure too; Next then returns false as at the value's end, so
  // callers must ask failed() to tell the two apart.
  if (box_.Read(field_, read_, buffer_.get() + kept, more) != static_cast<long>(more)) {
    failed_ = true;
    size_ = 0;
    return false;
  }
  size_ = kept + more;
  read_ += static_cast<uint32_t>(more);
  ++pieces_;
  // Up to three bytes at the end may be a character the piece cut.
  stop_ = read_ == field_.length ? size_ : size_ - std::min<size_t>(3, size_);
  return true;
}

void ValuePieces::Start(const zdtm::reader::Field &field, const char *held) {
  field_ = field;
  held_ = held;
  failed_ = false;
  pieces_ = 0;  // nothing read yet, so the rewind starts from nothing
  Rewind();
}

void ValuePieces::Rewind() {
  // A value that came in one piece is replayed from memory; a longer one is read again from its
  // first byte, as its early pieces have been overwritten.
  if (pieces_ == 1 && read_ == field_.length && !failed_) {
    again_ = true;
    used_ = 0;
    stop_ = size_;
    return;
  }
  size_ = 0;
  read_ = 0;
  used_ = 0;
  stop_ = 0;
  pieces_ = 0;
  again_ = false;
}

DumpEnd DumpCards(const zdtm::reader::Box &box, Output *out, uint16_t *card, DumpStyle style,
                  const CardFilter &wanted) {
  zdtm::reader::FieldCursor fields(box);
  ValuePieces value(box);
  // A failed output ends the walk too, yet the result is still kDone, so the caller must ask the
  // Output whether writing succeeded.
  for (long n = box.NextCard(-1); n >= 0 && !out->failed(); n = box.NextCard(n)) {
    const uint16_t number = static_cast<uint16_t>(n);
    if (wanted && !wanted(number)) continue;
    if (!AppendCard(&fields, &value, number, style, out)) {
      *card = number;
      // Hands on the complete cards before the unreadable one, whose number is left in *card.
      out->Flush();
      return DumpEnd::kUnreadable;
    }
  }
  out->Flush();
  return DumpEnd::kDone;
}

// On false, out may already hold the cards that came before the unreadable one.
bool AppendCards(const zdtm::reader::Box &box, std::string *out) {
  uint16_t card = 0;
  Output output([out](const std::string &text) {
    *out += text;
    return true;
  });
  return DumpCards(box, &output, &card) == DumpEnd::kDone;
}

}  // namespace boxtools
