// The two readings of a data file side by side, as text (header only, so
// that the fuzz target can use it too): the tree a load builds, walked as
// the converter walks it, and the element list the stream reading keeps.
// Equal texts mean an import sees the same elements, attributes, faults
// and Mini-XML complaints either way.

#ifndef BOXFILL_TESTS_READING_COMPARE_H_
#define BOXFILL_TESTS_READING_COMPARE_H_

#include <mxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xml_input.h"

// Mini-XML's complaints during the reading under way.
inline std::string &ReadingComplaints() {
  static std::string complaints;
  return complaints;
}

inline void GatherReadingComplaint(const char *message) {
  ReadingComplaints() += std::string(message) + "\n";
}

inline std::string DescribeReadingFault(int open_error, const LoadFault &fault) {
  return "open " + std::to_string(open_error) + ", fault " + std::to_string(fault.kind) + " at " +
         std::to_string(fault.offset) + " byte " + std::to_string(fault.byte) + " line " +
         std::to_string(fault.line) + " error " + std::to_string(fault.error) + "\n";
}

inline void DescribeReadingAttribute(std::string *text, const char *name, const char *value) {
  *text +=
      " [" + std::string(name) + "]=[" + std::string(value != nullptr ? value : "(null)") + "]";
}

// The file at path loaded into a tree: the elements below the top node in
// document order, but for comments, processing instructions, declarations
// and CDATA, whose names begin with '!' or '?'.
inline std::string DescribeTreeReading(const std::string &path) {
  SetLoadComplaintCallback(GatherReadingComplaint);
  ReadingComplaints().clear();
  int open_error = -1;
  LoadFault fault;
  mxml_node_t *tree = LoadTree(path.c_str(), &open_error, nullptr, &fault);
  std::string text = ReadingComplaints() + DescribeReadingFault(open_error, fault);
  if (tree == nullptr) return text + "no tree\n";
  for (mxml_node_t *node = mxmlFindElement(tree, tree, nullptr, nullptr, nullptr, MXML_DESCEND);
       node != nullptr;
       node = mxmlFindElement(node, tree, nullptr, nullptr, nullptr, MXML_DESCEND)) {
    const char *name = mxmlGetElement(node);
    if (name[0] == '!' || name[0] == '?') continue;
    text += "<" + std::string(name) + ">";
    for (int i = 0; i < mxmlElementGetAttrCount(node); ++i) {
      const char *attr = nullptr;
      const char *value = mxmlElementGetAttrByIndex(node, i, &attr);
      DescribeReadingAttribute(&text, attr, value);
    }
    text += "\n";
  }
  mxmlDelete(tree);
  return text;
}

// Mini-XML's complaints and the tree as Mini-XML saves it, or "no tree".
inline std::string DescribeSavedTree(mxml_node_t *tree) {
  std::string text = ReadingComplaints();
  if (tree == nullptr) return text + "no tree\n";
  char *saved = mxmlSaveAllocString(tree, MXML_NO_CALLBACK);
  text += saved != nullptr ? saved : "(empty)";
  std::free(saved);
  mxmlDelete(tree);
  return text;
}

// Where a load of bytes is to begin: at an XML declaration ("<?xml" and
// whitespace or '?') that only whitespace and comments come before (after
// a UTF-8 byte order mark), a comment being "<!--" up to the first "-->"
// with no control character that Mini-XML refuses; else at the first byte.
inline size_t FindPlainStart(const std::string &bytes) {
  size_t at = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    at = std::min(bytes.find_first_not_of(" \t\n\r", at), bytes.size());
    if (bytes.compare(at, 4, "<!--") != 0) break;
    size_t end = bytes.find("-->", at + 4);
    if (end == std::string::npos) return 0;
    for (size_t i = at + 4; i < end; ++i)
      if (static_cast<unsigned char>(bytes[i]) < 0x20 && bytes[i] != '\t' && bytes[i] != '\n' &&
          bytes[i] != '\r')
        return 0;
    at = end + 3;
  }
  bool declaration = bytes.compare(at, 5, "<?xml") == 0 && at + 5 < bytes.size() &&
                     std::string(" \t\n\r?").find(bytes[at + 5]) != std::string::npos;
  return declaration ? at : 0;
}

// Mini-XML's complaints with the line they name moved on by a number of
// lines, those that came before where its read began.
inline long &ReadingLineShift() {
  static long shift = 0;
  return shift;
}

inline void GatherShiftedComplaint(const char *message) {
  std::string text = message;
  const std::string kOnLine = " on line ";
  size_t at = text.rfind(kOnLine);
  if (at != std::string::npos) {
    at += kOnLine.size();
    size_t digits = text.find_first_not_of("0123456789", at);
    if (digits == std::string::npos) digits = text.size();
    if (digits > at)
      text.replace(at, digits - at,
                   std::to_string(std::stol(text.substr(at, digits - at)) + ReadingLineShift()));
  }
  GatherReadingComplaint(text.c_str());
}

// The file at path loaded by LoadTree, through Mini-XML's SAX load
// (*ours), and by Mini-XML alone from a plain stream (*plain), as
// DescribeSavedTree gives them.  The plain load reads the file from where
// FindPlainStart says, and its complaints name the lines of the file.
// False for a file LoadTree refuses for a fault of its own, which the two
// are not to agree on.
inline bool DescribePlainAndTreeLoads(const std::string &path, std::string *plain,
                                      std::string *ours) {
  SetLoadComplaintCallback(GatherReadingComplaint);
  ReadingComplaints().clear();
  int open_error = -1;
  LoadFault fault;
  *ours = DescribeSavedTree(LoadTree(path.c_str(), &open_error, nullptr, &fault));
  ReadingComplaints().clear();
  FILE *file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  size_t start = FindPlainStart(bytes);
  ReadingLineShift() = static_cast<long>(std::count(bytes.begin(), bytes.begin() + start, '\n'));
  std::fseek(file, static_cast<long>(start), SEEK_SET);
  mxmlSetErrorCallback(GatherShiftedComplaint);
  *plain = DescribeSavedTree(mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK));
  SetLoadComplaintCallback(GatherReadingComplaint);
  std::fclose(file);
  return fault.kind == LoadFault::kNone;
}

// The file at path read as a stream into an element list.
inline std::string DescribeStreamReading(const std::string &path) {
  SetLoadComplaintCallback(GatherReadingComplaint);
  ReadingComplaints().clear();
  int open_error = -1;
  LoadFault fault;
  DataElements data;
  bool loaded = LoadDataElements(path.c_str(), &open_error, &data, &fault);
  std::string text = ReadingComplaints() + DescribeReadingFault(open_error, fault);
  if (!loaded) return text + "no tree\n";
  for (const DataElement &element : data.elements) {
    text += "<" + std::string(element.name) + ">";
    // The value as the card writer takes it, by its length.
    for (int i = 0; i < element.attribute_count; ++i)
      DescribeReadingAttribute(
          &text, GetDataAttributeName(&element, i),
          std::string(GetDataAttributeValue(&element, i), GetDataAttributeValueLength(&element, i))
              .c_str());
    text += "\n";
  }
  return text;
}

#endif  // BOXFILL_TESTS_READING_COMPARE_H_
