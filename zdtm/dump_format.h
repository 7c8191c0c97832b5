// How boxdump shows tags and values: printable ASCII as itself, anything
// else as \xHH.

#ifndef ZDTM_DUMP_FORMAT_H_
#define ZDTM_DUMP_FORMAT_H_

#include <cstdint>
#include <string>

namespace zdtm {

class Box;

// A tag: bytes 0x21 to 0x7E other than '\' and '"' as themselves.
std::string EscapeTag(const std::string &tag);
// A value: printable ASCII and well-formed UTF-8 as themselves, '\' and
// '"' escaped with a backslash.
std::string EscapeValue(const std::string &value);

// Appends card number of box, if it has one, as boxdump shows it: a line
// "card N", then one line per field.  False if a value cannot be read.
bool AppendCard(const Box &box, uint16_t number, std::string *out);

}  // namespace zdtm

#endif  // ZDTM_DUMP_FORMAT_H_
