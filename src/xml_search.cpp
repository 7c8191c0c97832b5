// The searches over what a load gives (the template of a map tree, the
// records of a data tree or of its element list) and the words for a file
// a load refuses; declared in xml_input.h.

#include <cstdio>
#include <cstring>
#include <string>

#include "xml_input.h"

// name must not be null, as string_view measures it. The answer is the entry in data.names, the
// form FindNextDataRecord takes, or null when name is not there.
const char *FindDataName(const DataElements &data, const char *name) {
  auto found = data.name_numbers.find(std::string_view(name));
  return found != data.name_numbers.end() ? data.names[found->second] : nullptr;
}

// Looks at from itself first: to go on after a match at 4, pass 5. The element count means none is
// left, and also answers a null name, FindDataName's result for an unknown one.
size_t FindNextDataRecord(const DataElements &data, size_t from, const char *stored_name) {
  size_t count = data.elements.size();
  if (stored_name == nullptr) return count;
  while (from < count && data.elements[from].name != stored_name) ++from;
  return from;
}

std::string DescribeLoadFault(const std::string &path, const LoadFault &fault) {
  std::string where = path;
  if (fault.line > 0) where += ":" + std::to_string(fault.line);
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02x", fault.byte);
  const std::string offset = std::to_string(fault.offset);
  switch (fault.kind) {
    case LoadFault::kNotUtf8:
      return where + ": not UTF-8 (byte " + byte + " at offset " + offset +
             "), so the file is refused; convert it first, for example with "
             "iconv -f ISO-8859-1 -t UTF-8";
    case LoadFault::kStopped:
      // Without a line the message names no byte either, only the offset.
      if (fault.line == 0)
        return where + ": reading stopped at offset " + offset +
               ", before the end of the file, so the file is refused";
      return where + ": reading stopped at byte " + byte + " (offset " + offset +
             "), before the end of the file, so the file is refused; remove or replace that byte";
    case LoadFault::kNoCharacter:
      return where + ": " +
             (fault.text.empty()
                  ? "a character reference before offset " + offset
                  : "the character reference " + fault.text + " at offset " + offset) +
             " names no character (a surrogate, or past U+10FFFF), so the file is refused; remove "
             "or replace it";
    case LoadFault::kReadError:
      return where + ": reading failed at offset " + offset + " (" + std::strerror(fault.error) +
             "), so the file is refused";
    case LoadFault::kNone:
      break;
  }
  return where;
}

// Answers the first element below map_tree, in document order, that has an attribute, or null.
mxml_node_t *FindTemplate(mxml_node_t *map_tree) {
  mxml_node_t *node = mxmlFindElement(map_tree, map_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
  // The search goes on from node, as starting again at map_tree would find the same element
  // forever.
  while (node != nullptr && mxmlElementGetAttrCount(node) == 0)
    node = mxmlFindElement(node, map_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
  return node;
}

// Pass data_tree as node for the first record and the last one found for the next; MXML_DESCEND
// also finds records nested in others.
mxml_node_t *FindNextRecord(mxml_node_t *data_tree, mxml_node_t *node, const char *record_name) {
  return mxmlFindElement(node, data_tree, record_name, nullptr, nullptr, MXML_DESCEND);
}
