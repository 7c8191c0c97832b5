// A box's cards written back as a data file for a map file, so that boxfill
// imports them again as the same cards: one record element per card, one
// attribute per field, named by the map's template.  Each element is the
// one Mini-XML would save, escaped by Mini-XML's own entity names, but
// written a field at a time, so that no card is ever held whole.

#ifndef TOOLS_XML_EXPORT_H_
#define TOOLS_XML_EXPORT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dump_format.h"

namespace zdtm {

// What a map file says about records: the template (the map's first element
// with an attribute) gives the record element's name, and each of its
// attributes the field tag of that name, the first four bytes of the value
// (a shorter one filled up with zero bytes).
struct RecordMap {
  std::string element;
  std::unordered_map<uint32_t, std::string> names;  // tag to the first name with it
  // The template's namespace declarations ("xmlns", "xmlns:p"), name and
  // value, in its order: the export's root element carries them, so that
  // readers that know namespaces take its prefixed attributes.  They name
  // no field.
  std::vector<std::pair<std::string, std::string>> namespaces;
  // The template's attribute names that name a field, in its order.
  std::vector<std::string> order;
};

// Loads the map file at path with Mini-XML, as boxfill does.  False, with
// the reason in *error, when it cannot be read or has no template.
bool LoadRecordMap(const std::string &path, RecordMap *map, std::string *error);

// Called for a field left out of the export: its card, its tag, and why.
using SkipReport = std::function<void(uint16_t card, uint32_t tag, const char *why)>;

// Writes the cards of box (but the system card) as a data file for map, in
// ascending card number, into out; the "ATTR"
// field, which boxfill adds to every card, is left out silently, and each
// field that a tag the map lacks or a value XML cannot carry keeps out is
// reported to skip.  *card is set as DumpCards sets it; only the cards
// wanted takes are written, every card when it is null.
DumpEnd ExportCards(const reader::Box &box, const RecordMap &map, Output *out,
                    const SkipReport &skip, uint16_t *card, const CardFilter &wanted = nullptr);

// Why XML 1.0 cannot carry value (a control byte, invalid UTF-8, U+FFFE or
// U+FFFF), or null when it can.
const char *XmlCannotCarry(std::string_view value);

// Appends value from byte i on to out as an attribute value, as Mini-XML
// writes one but with tab, line feed, carriage return and U+FEFF as
// character references, until out has grown by about budget bytes or a
// character would start at or past stop; returns where it stopped.
size_t AppendAttrValue(std::string_view value, size_t i, size_t stop, size_t budget,
                       std::string *out);

// Whether an attribute name declares a namespace ("xmlns", "xmlns:p").
// On a template, where a drafted map carries the data root's, they bind
// the prefixes of its attributes for readers that know namespaces; no
// record carries them.
bool IsNamespaceDeclaration(std::string_view name);
// The same for the characters of value that start from *at on, before
// stop (those lie whole in value); *at gets where it stopped.
const char *XmlCannotCarrySome(std::string_view value, size_t *at, size_t stop);

}  // namespace zdtm

#endif  // TOOLS_XML_EXPORT_H_
