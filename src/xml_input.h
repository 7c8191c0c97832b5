// The converter's reading of its input: the two XML files loaded into
// trees, the template element chosen from the map tree, and the walk over
// the record elements of the data tree.  boxfill's run and boxcheck's dry
// run both go through these functions, so that a check sees exactly what
// an import would.

#ifndef BOXFILL_XML_INPUT_H_
#define BOXFILL_XML_INPUT_H_

#include <mxml.h>

#include <string>
#include <unordered_map>

// For each element of a tree, the byte offset in its file just after the
// element's start tag ("<P A=\"1\">" or "<P/>"), where Mini-XML's read of
// the stream stood when it had read the tag.
using ElementEnds = std::unordered_map<const mxml_node_t *, long>;

// Why a file that could be opened yields no tree although Mini-XML may have
// built one: the tree would lack values or records that the file holds.
struct LoadFault {
  enum Kind {
    kNone,
    kNotUtf8,    // at offset, the first byte that is not part of well-formed UTF-8
    kStopped,    // Mini-XML stopped reading at offset, before the end of the file
    kReadError,  // reading the file failed at offset with error
  };
  Kind kind = kNone;
  long long offset = 0;
  unsigned char byte = 0;  // the byte at offset, for kNotUtf8 and kStopped
  long line = 0;           // the line of offset, from 1; 0 when not known
  int error = 0;
};

// Loads the XML file at path into a tree: the file is opened for reading
// with mode "r" and loaded with no parent node and no value-type callback.
// Returns null for a file that yields no tree.  When the file cannot be
// opened, returns null with *open_error set to the errno; else *open_error
// is 0.
//
// Mini-XML sees the file's bytes as they are, but for whitespace and
// comments before the XML declaration, which it would refuse: the load
// begins at the declaration.  A file whose bytes are not UTF-8 (unless it
// begins with a UTF-16 byte order mark), and one that Mini-XML stops
// reading before its end, yield no tree; *fault, given, says why.  The
// check is one pass over the bytes as they are read.
//
// Given ends, the file goes through Mini-XML's SAX load keeping every node,
// which builds the same tree, and ends receives where each element's start
// tag ended.
mxml_node_t *LoadTree(const char *path, int *open_error, ElementEnds *ends = nullptr,
                      LoadFault *fault = nullptr);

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
