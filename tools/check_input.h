// The two XML inputs of an import as boxcheck reads them: the map file as
// a tree, as the converter loads it, and the data file through the
// converter's stream reading, as an import reads it; each with its bytes,
// for lines and for libxml2's second reading beside it, and what Mini-XML
// said while reading it.  Problems of reading are reported here.

#ifndef TOOLS_CHECK_INPUT_H_
#define TOOLS_CHECK_INPUT_H_

#include <mxml.h>

#include <string>
#include <vector>

#include "check_report.h"
#include "second_opinion.h"
#include "xml_input.h"

namespace boxtools {

// One XML input: its bytes and what its reading found.
struct CheckedFile {
  std::string path;
  int open_error = 0;
  std::string bytes;   // empty when the file is not a regular file, or cannot be opened
  bool whole = false;  // bytes holds the whole file
  std::vector<std::string> complaints;
  std::vector<long> complaint_offsets;   // where the read stood, or -1
  LoadFault fault;                       // why the converter refuses the file, if it does
  boxtools::XmlVerdict verdict;          // libxml2's, of bytes
  mutable std::vector<size_t> newlines;  // offsets of its '\n' bytes, once a line is asked for
  mutable bool lines_known = false;

  // The map file: its tree, and where each element's start tag ends.
  mxml_node_t *tree = nullptr;
  ElementEnds ends;
  std::vector<long> sorted_ends;  // the values of ends, in order
  // The data file: its elements, and what is noted of them.
  bool read = false;
  DataElements elements;
  DataElementNotes notes;
};

// Loads the map file at path as the converter does, into input->tree.
void LoadMapFile(const std::string &path, CheckedFile *input);
// Reads the data file at path as the converter does, into input->elements.
void LoadDataFile(const std::string &path, CheckedFile *input);

// Whether the file could be read as the converter reads it; reports why
// not, and what the second reading says.  what names the file's role
// ("data file", "map file").
bool CheckFile(CheckReport *report, const CheckedFile &input, const char *what);

// "path:line" for the map's element, or for the data file's element at
// index, or the path alone when the line is not known for certain.
std::string PlaceMapElement(const CheckedFile &map, mxml_node_t *element);
std::string PlaceDataElement(const CheckedFile &data, size_t index);
// The line of the start tag of the data file's element at index, or 0.
long FindDataElementLine(const CheckedFile &data, size_t index);

}  // namespace boxtools

#endif  // TOOLS_CHECK_INPUT_H_
