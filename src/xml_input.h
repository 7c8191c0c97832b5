// The converter's reading of its input: the map file loaded into a tree and
// the template element chosen from it, the data file read as a stream into
// a compact list of its elements, and the walk over the record elements.
// Both ways of loading go through one reader of the file's bytes, which
// boxcheck's dry run uses too, so that a check sees exactly what an import
// would.

#ifndef BOXFILL_XML_INPUT_H_
#define BOXFILL_XML_INPUT_H_

#include <mxml.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// For each element of a tree, the byte offset in its file just after the
// element's start tag ("<P A=\"1\">" or "<P/>"), where Mini-XML's read of
// the stream stood when it had read the tag.
using ElementEnds = std::unordered_map<const mxml_node_t *, long>;

// Why a file that could be opened yields no tree although Mini-XML may have
// built one: the tree would lack values or records that the file holds.
struct LoadFault {
  enum Kind {
    kNone,
    kNotUtf8,      // at offset, the first byte that is not part of well-formed UTF-8
    kStopped,      // Mini-XML stopped reading at offset, before the end of the file
    kReadError,    // reading the file failed at offset with error
    kNoCharacter,  // at offset, a character reference to a code point that is no character
  };
  Kind kind = kNone;
  long long offset = 0;
  unsigned char byte = 0;  // the byte at offset, for kNotUtf8 and kStopped
  long line = 0;           // the line of offset, from 1; 0 when not known
  int error = 0;
  std::string text;  // the reference as written, for kNoCharacter; empty when not found
};

struct DataElements;

// One element of a data file: its name and its attributes in list order,
// as a tree of the file would give them.  The attributes' names are a list
// shared by the elements that list the same names in the same order (most
// records list those of the record before them); the values lie in one
// block: an offset of each, from the values' start, then the values, each
// ended by a zero byte.  The offsets take two bytes each where the values
// take less than 64 KiB, else four.
struct DataElement {
  const char *name;
  const char *const *attribute_names;
  const char *values;
  int attribute_count;
  uint32_t value_bytes;  // the size of the values, their zero bytes included
};

// A data file as the converter reads it, without a tree: the elements
// below the top node (what a descending walk from the top node visits,
// comments, processing instructions, declarations and CDATA left out), in
// document order.  Names are stored once, each value once, all in one
// arena of large chunks that lives as long as the list.
struct DataElements {
  std::deque<DataElement> elements;
  std::vector<const char *> names;  // by number
  std::unordered_map<std::string_view, uint32_t> name_numbers;
  std::vector<std::unique_ptr<char[]>> chunks;
  size_t chunk_used = 0;
  size_t chunk_size = 0;
  // The lists of attribute names, by their bytes (the names' addresses),
  // and the one the last element had.
  std::unordered_map<std::string_view, const char *const *> name_lists;
  const char *const *recent_list = nullptr;
  size_t recent_list_size = 0;
  std::vector<const char *> list;    // the element being copied: its names,
  std::vector<size_t> value_sizes;   // its values' sizes
  std::vector<const char *> values;  // and its values in the node
};

// Whether element's value offsets take two bytes each.
inline bool HasShortDataOffsets(const DataElement *element) {
  return element->value_bytes <= 0xFFFF;
}

// Where the value of element's attribute i, from 0, lies among its values.
inline uint32_t GetDataValueOffset(const DataElement *element, int i) {
  if (HasShortDataOffsets(element)) {
    uint16_t offset;
    std::memcpy(&offset, element->values + 2 * static_cast<size_t>(i), sizeof offset);
    return offset;
  }
  uint32_t offset;
  std::memcpy(&offset, element->values + 4 * static_cast<size_t>(i), sizeof offset);
  return offset;
}

// The name of element's attribute i, from 0.
inline const char *GetDataAttributeName(const DataElement *element, int i) {
  return element->attribute_names[i];
}

// The value of element's attribute i, from 0.
inline const char *GetDataAttributeValue(const DataElement *element, int i) {
  size_t offsets =
      static_cast<size_t>(element->attribute_count) * (HasShortDataOffsets(element) ? 2 : 4);
  return element->values + offsets + GetDataValueOffset(element, i);
}

// The length of the value of element's attribute i, from 0: the values lie
// one after the other.
inline size_t GetDataAttributeValueLength(const DataElement *element, int i) {
  uint32_t end =
      i + 1 < element->attribute_count ? GetDataValueOffset(element, i + 1) : element->value_bytes;
  return end - GetDataValueOffset(element, i) - 1;
}

// Where Mini-XML's complaints about the files read here go: to callback,
// or with none to standard error as Mini-XML writes them ("mxml: " and the
// complaint).  Set here, not with mxmlSetErrorCallback: a load puts its own
// in for its time, which makes the line a complaint names the file's own
// where the read began after a prolog.  Mini-XML's other loads use
// callback too.
void SetLoadComplaintCallback(mxml_error_cb_t callback);

// Loads the XML file at path into a tree: the file is opened for reading
// with mode "r" and loaded with no parent node and no value-type callback.
// Returns null for a file that yields no tree.  When the file cannot be
// opened, returns null with *open_error set to the errno; else *open_error
// is 0.
//
// Mini-XML sees the file's bytes as they are, but for whitespace and
// comments before the XML declaration, which it would refuse: the load
// begins at the declaration; a prolog that begins with whitespace is passed
// over in bounded memory, however long.  A comment there that holds a
// control character Mini-XML refuses is none: such a file is read as it
// is.  A file whose bytes are not UTF-8 (unless it begins with a UTF-16
// byte order mark), one whose character
// references make a name, value or text that is not (a surrogate, a code
// point past U+10FFFF), and one that Mini-XML stops reading before its end,
// yield no tree; *fault, given, says why.  The check is one pass over the
// bytes as they are read, and one over what Mini-XML makes of them.
//
// The file goes through Mini-XML's SAX load keeping every node, which
// builds the tree a plain load does; given ends, ends receives where each
// element's start tag ended.
mxml_node_t *LoadTree(const char *path, int *open_error, ElementEnds *ends = nullptr,
                      LoadFault *fault = nullptr);

// What a check of a data file needs to know of its elements besides, each
// by its index in DataElements::elements: where its start tag ended (as
// ElementEnds has it), its parent element, and whether it holds text (a
// word of text or a CDATA section) of its own.
struct DataElementNotes {
  static constexpr uint32_t kNoParent = UINT32_MAX;
  std::vector<long> ends;
  std::vector<uint32_t> parents;  // kNoParent for the root element
  std::vector<bool> texts;
  std::vector<std::pair<const mxml_node_t *, uint32_t>> open;  // while loading
};

// Reads the data file at path as LoadTree would load it, but keeps no
// tree: *data receives the file's elements, and *notes, given, what is
// noted of them.  A file that a first pass finds all well-formed UTF-8,
// without a control character Mini-XML refuses, is read by Mini-XML from
// its descriptor instead of through the checked stream (nothing in it
// could be refused), but for notes, which need the checked stream's
// offsets.  Returns false, with *data
// empty, where LoadTree would return null; *open_error and *fault as
// LoadTree sets them.  Mini-XML refuses a whole file for a valueless or a
// repeated attribute, so every attribute here has a value and no element
// two of one name.
bool LoadDataElements(const char *path, int *open_error, DataElements *data,
                      LoadFault *fault = nullptr, DataElementNotes *notes = nullptr);

// Frees what *data holds.
void FreeDataElements(DataElements *data);

// The name as data stores it (elements' names are stored once, so that
// they compare by address), or null when no element of data has it.
const char *FindDataName(const DataElements &data, const char *name);

// The index of the first element of data, from index from on, whose name
// is stored_name (as FindDataName gives it); data.elements.size() when
// there is none, or stored_name is null.
size_t FindNextDataRecord(const DataElements &data, size_t from, const char *stored_name);

// The line that says why the file at path yields no tree, without a line
// feed: the path and line, what was found, and what to do.
std::string DescribeLoadFault(const std::string &path, const LoadFault &fault);

// Where the read of the file LoadTree is loading stands, as a byte offset
// (just after the last byte Mini-XML took), for its error callback to say
// where the load stopped; -1 outside a load.
long FindLoadOffset();

// The template element: the first element after the map tree's top node,
// in document order, that has at least one attribute; null if none.
mxml_node_t *FindTemplate(mxml_node_t *map_tree);

// The record element after node in document order (after the data tree's
// top node for the first), descending into node first; null at the end.
mxml_node_t *FindNextRecord(mxml_node_t *data_tree, mxml_node_t *node, const char *record_name);

#endif  // BOXFILL_XML_INPUT_H_
