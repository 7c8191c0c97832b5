// The two readings of a data file side by side, as text (header only, so
// that the fuzz target can use it too): the tree a load builds, walked as
// the converter walks it, and the element list the stream reading keeps.
// Equal texts mean an import sees the same elements, attributes, faults
// and Mini-XML complaints either way.

#ifndef BOXFILL_TESTS_READING_COMPARE_H_
#define BOXFILL_TESTS_READING_COMPARE_H_

#include <mxml.h>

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

// The file at path loaded by Mini-XML alone from a plain stream (*plain)
// and by LoadTree, through Mini-XML's SAX load (*ours), as
// DescribeSavedTree gives them.  False where the two are not to agree: a
// file LoadTree refuses, or whose read it begins after a prolog.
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
  int first = std::getc(file);
  std::rewind(file);
  *plain = DescribeSavedTree(mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK));
  std::fclose(file);
  return fault.kind == LoadFault::kNone && first == '<';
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
