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
#include <string>

namespace zdtm {

class Box;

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
  kDone,
  kUnreadable,  // a value could not be read
  kStopped,     // the sink asked to stop
};

// How a dump shows a card: as text (above), or as one JSON object a line,
// {"card":N,"fields":[{"tag":...,"value":...},...]}, its bytes written as
// json_format.h says.
enum class DumpStyle { kText, kJson };

// Which card numbers a dump or an export shows; null: every one.
using CardFilter = std::function<bool(uint16_t number)>;

// Where a card's text is past this size, it goes to the sink before more is
// appended: a card's memory is its largest value and this, however many
// fields refer to that value.
constexpr size_t kPiece = 1 << 16;

// One card's text as it is appended to out: handed to spill (which sinks
// and clears out; false if the sink failed) whenever out is past kPiece.
class CardPieces {
 public:
  CardPieces(std::string *out, const std::function<bool()> &spill, bool *stopped)
      : out_(out), spill_(spill), stopped_(stopped), start_(out->size()) {
    *stopped_ = false;
  }
  // Hands out on if it is past kPiece; false, with *stopped set, if the
  // sink failed.
  bool SpillIfFull() {
    if (out_->size() < kPiece) return true;
    if (!spill_()) return !(*stopped_ = true);
    spilled_ = true;
    return true;
  }
  // A card that could not be finished: what is still in out of it goes,
  // unless part of it has been handed on already or the sink failed.
  void Abandon() {
    if (!spilled_ && !*stopped_) out_->resize(start_);
  }

 private:
  std::string *out_;
  const std::function<bool()> &spill_;
  bool *stopped_;
  size_t start_;
  bool spilled_ = false;
};

// Appends card number's text to out, handing out to spill (which sinks
// and empties it; false if the sink failed) inside a large card, as
// CardPieces does; false if the card cannot be read (then *stopped is
// false) or the sink failed (true).
using CardAppender = std::function<bool(uint16_t number, std::string *out,
                                        const std::function<bool()> &spill, bool *stopped)>;

// Calls append for each card of box that wanted takes, in ascending card
// number, handing *out to sink and emptying it whenever it holds kPiece or
// more.  kDone with the rest of the text in *out; kStopped when sink
// returns false; kUnreadable, with *card set, when append cannot read a
// card, after the text before that card has been handed on.
DumpEnd EachCardInPieces(const Box &box, const CardFilter &wanted, const CardAppender &append,
                         const std::function<bool(const std::string &)> &sink, std::string *out,
                         uint16_t *card);

// Shows every card of box (that wanted takes) in ascending card number,
// handing the text to sink in pieces of about 64 KiB; a sink
// that returns false stops the dump.  On kUnreadable, *card is the number
// of the card whose value could not be read; the text before it has been
// handed on.
DumpEnd DumpCards(const Box &box, const std::function<bool(const std::string &)> &sink,
                  uint16_t *card, DumpStyle style = DumpStyle::kText,
                  const CardFilter &wanted = nullptr);
// The whole dump of box appended to out; false if a value cannot be read.
bool AppendCards(const Box &box, std::string *out);

}  // namespace zdtm

#endif  // TOOLS_DUMP_FORMAT_H_
