// A box's cards as CSV (RFC 4180) for a map file, for sqlite3's .import,
// csvkit and spreadsheets: a header row, "card" and then the map's
// attribute names in the template's order, and one row a card, each field
// under the name the map gives its tag.  Rows end in CRLF; a value that
// holds a comma, a double quote, a CR or a line feed is quoted, its double
// quotes doubled.  Written a field at a time, as the XML export is.

#ifndef TOOLS_CSV_EXPORT_H_
#define TOOLS_CSV_EXPORT_H_

#include <cstdint>
#include <string>

#include "dump_format.h"
#include "xml_export.h"

namespace zdtm {

// Writes the cards of box (but the system card) as CSV for map, in
// ascending card number, into out; the "ATTR" field is left out silently,
// and each field whose tag the map lacks, or that a card holds twice, is
// reported to skip and left out, as the XML export does.  *card and
// wanted as ExportCards has them.
DumpEnd ExportCardsAsCsv(const reader::Box &box, const RecordMap &map, Output *out,
                         const SkipReport &skip, uint16_t *card,
                         const CardFilter &wanted = nullptr);

}  // namespace zdtm

#endif  // TOOLS_CSV_EXPORT_H_
