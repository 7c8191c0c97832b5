// How boxdump --json writes a card's bytes: as a JSON string where they are
// well-formed UTF-8, which every JSON reader takes as it is, and else as
// hexadecimal digits under a name of its own, which keeps every byte.
//
//   {"tag":"NAME","value":"Ann"}        UTF-8: the text itself
//   {"tag":"CITY","value_hex":"636166e9"}  not UTF-8: two digits a byte
//
// In a string, '"' and '\' are escaped with a backslash, backspace, tab,
// line feed, form feed and carriage return are written \b \t \n \f \r,
// the other control characters, DEL, the C1 controls, the bidirectional
// formatting characters and U+2028 and U+2029 \uXXXX (lowercase hex); all
// else stands as itself.

#ifndef TOOLS_JSON_FORMAT_H_
#define TOOLS_JSON_FORMAT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "dump_format.h"

namespace zdtm {

// Whether text is well-formed UTF-8 throughout (a zero byte is U+0000).
bool IsUtf8(const std::string &text);

// text, which must be UTF-8, as a JSON string with its double quotes.
std::string QuoteJson(const std::string &text);
// Appends text from byte i on, escaped as in a JSON string, to out, until
// out has grown by about budget bytes or a character would start at or
// past stop; returns where it stopped (always at a character's start).
size_t QuoteJsonSome(std::string_view text, size_t i, size_t stop, size_t budget, std::string *out);

// Appends the member "name":"text" for bytes that are UTF-8, else
// "name_hex":"digits".
void AppendJsonBytes(const char *name, const std::string &bytes, std::string *out);

// Appends the same member for a value read in pieces, to out's text,
// handing it on as it grows: the value is read twice, first to find
// whether it is UTF-8.  False, with the member unfinished, if the value
// cannot be read.
bool AppendJsonValue(const char *name, ValuePieces *value, Output *out);

}  // namespace zdtm

#endif  // TOOLS_JSON_FORMAT_H_
