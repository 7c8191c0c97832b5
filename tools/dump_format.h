// How boxdump shows a box's cards: a line "card N", then one line per field,
// its tag and its value in double quotes.  Tags and values are escaped so
// that every byte of them can be read back from the text and none of it can
// act on a terminal: see EscapeTag and EscapeValue for what stands as itself;
// every other byte is written \xHH.

#ifndef TOOLS_DUMP_FORMAT_H_
#define TOOLS_DUMP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "zdtm_reader.h"

namespace zdtm {

// A tag: bytes 0x21 to 0x7E other than '\' and '"' as themselves.
std::string EscapeTag(const std::string &tag);
// A value: bytes 0x20 to 0x7E and well-formed UTF-8 as themselves, '\' and
// '"' escaped with a backslash; but the C1 control characters (U+0080 to
// U+009F) and the bidirectional formatting characters (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069) byte by byte as \xHH, since
// terminals act on the first and the second make text read as other text.
std::string EscapeValue(const std::string &value);

// Whether code point c is one that EscapeValue shows byte by byte though
// well-formed: a C1 control or a bidirectional formatting character.
bool ActsOnDisplay(uint32_t c);

// How a dump of every card ended.
enum class DumpEnd {
  kDone,        // every card went to the output (which may have failed)
  kUnreadable,  // a card's record or value could not be read
};

// How a dump shows a card: as text (above), or as one JSON object a line,
// {"card":N,"fields":[{"tag":...,"value":...},...]}, its bytes written as
// json_format.h says.
enum class DumpStyle { kText, kJson };

// Which card numbers a dump or an export shows; null: every one.
using CardFilter = std::function<bool(uint16_t number)>;

// The output of a dump or an export is handed on in pieces of about this
// size, and a value is read in pieces of this size: a card's memory is two
// such pieces, however large it is and however many fields refer to one
// value.
constexpr size_t kPiece = 1 << 16;

// The one buffer of a dump's text: appended to, and handed to the sink
// whenever it holds kPiece or more.  Once the sink has failed nothing more
// is handed on.
class Output {
 public:
  using Sink = std::function<bool(const std::string &)>;
  explicit Output(Sink sink) : sink_(std::move(sink)) {}

  std::string &text() { return text_; }
  // Hands the text on if it holds kPiece or more; false once the sink has
  // failed.
  bool FlushIfFull() { return text_.size() < kPiece ? !failed_ : Flush(); }
  // Hands on all of the text; false once the sink has failed.
  bool Flush();
  bool failed() const { return failed_; }

  // Marks the start of a card's text ...
  void Mark() {
    mark_ = text_.size();
    flushed_since_mark_ = false;
  }
  // ... and drops it again, for a card that could not be read, unless part
  // of it was handed on already.
  void DropToMark() {
    if (!flushed_since_mark_) text_.resize(mark_);
  }

 private:
  Sink sink_;
  std::string text_;
  size_t mark_ = 0;
  bool flushed_since_mark_ = false;
  bool failed_ = false;
};

// A field's value read from the box a piece at a time, for text made from
// it as it goes.  Each piece holds up to kPiece new bytes after the bytes
// the last piece left (fewer than 4, the start of a character the piece
// cut), so that a character always lies whole in the piece it starts in.
class ValuePieces {
 public:
  explicit ValuePieces(const reader::Box &box) : box_(box) {}
  // Starts at field's value; the buffer is kept from value to value.
  // held: the value's bytes where the field cursor holds them
  // (FieldCursor::HeldValue), for a value of one piece, or null.
  void Start(const reader::Field &field, const char *held = nullptr);

  // Reads the next piece; false at the value's end, or on a read error
  // (failed()).
  bool Next();
  // The piece's bytes; a character that starts before stop() lies whole
  // in them.
  std::string_view bytes() const { return std::string_view(data_, size_); }
  size_t stop() const { return stop_; }
  // Says where the caller stopped in this piece, at a character's start
  // at or past stop(): the bytes from there on come first in the next.
  void Used(size_t used) { used_ = used; }
  // Starts again at the value's first byte (without reading it again when
  // it lay whole in one piece).
  void Rewind();
  bool failed() const { return failed_; }

 private:
  const reader::Box &box_;
  // A piece and the bytes the last one left.
  static constexpr size_t kBuffer = kPiece + 4;

  reader::Field field_{};
  std::unique_ptr<char[]> buffer_;
  const char *data_ = nullptr;  // the buffer, or the value where it is held
  const char *held_ = nullptr;
  size_t size_ = 0;
  uint32_t read_ = 0;  // of the value, into bytes_ so far
  size_t used_ = 0;
  size_t stop_ = 0;
  int pieces_ = 0;      // read since the start
  bool again_ = false;  // the one piece is to be given again
  bool failed_ = false;
};

// Shows every card of box (that wanted takes) in ascending card number into
// out.  On kUnreadable, *card is the number of the card whose record or
// value could not be read; the text before it has been handed on, and of
// its own text whatever was already.
DumpEnd DumpCards(const reader::Box &box, Output *out, uint16_t *card,
                  DumpStyle style = DumpStyle::kText, const CardFilter &wanted = nullptr);
// The whole dump of box appended to out; false if a value cannot be read.
bool AppendCards(const reader::Box &box, std::string *out);

}  // namespace zdtm

#endif  // TOOLS_DUMP_FORMAT_H_
