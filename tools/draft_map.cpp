// A first map for a data file (see draft_map.h).

#include "draft_map.h"

#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "xml_input.h"

namespace {

// A tag for name: its first four letters and digits in capitals, filled
// with 'X'; then, while taken (or ATTR, which the import writes itself),
// its end replaced by a number.
std::string ProposeTag(const std::string &name, const std::set<std::string> &taken) {
  std::string stem;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c)) && stem.size() < 4)
      stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem.empty()) stem = "FLD";
  while (stem.size() < 4) stem += 'X';
  std::string tag = stem;
  for (int n = 1; taken.count(tag) != 0 || tag == "ATTR"; ++n) {
    std::string number = std::to_string(n);
    tag = stem.substr(0, 4 - number.size()) + number;
  }
  return tag;
}

// text fit for an XML comment: no "--" and no '-' at its end.
std::string FitComment(std::string text) {
  for (size_t at; (at = text.find("--")) != std::string::npos;) text.replace(at, 2, "- -");
  if (!text.empty() && text.back() == '-') text += ' ';
  return text;
}

}  // namespace

bool DraftMap(mxml_node_t *data_tree, const std::string &data_path, const char *element,
              std::string *map, std::string *error) {
  std::map<std::string, long> counts;
  std::vector<std::string> order;  // names in the order first met
  for (mxml_node_t *node =
           mxmlFindElement(data_tree, data_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
       node != nullptr;
       node = mxmlFindElement(node, data_tree, nullptr, nullptr, nullptr, MXML_DESCEND)) {
    if (mxmlElementGetAttrCount(node) == 0) continue;
    if (counts[mxmlGetElement(node)]++ == 0) order.push_back(mxmlGetElement(node));
  }
  std::string record;
  if (element != nullptr) {
    if (counts.count(element) == 0) {
      *error = std::string("no element named ") + element + " has attributes";
      return false;
    }
    record = element;
  } else {
    for (const std::string &name : order)
      if (record.empty() || counts[name] > counts[record]) record = name;
    if (record.empty()) {
      *error = "no element has attributes";
      return false;
    }
  }
  // The records as the import walks them, and each attribute's count.
  long records = 0;
  std::map<std::string, long> seen;
  std::vector<std::string> attributes;
  for (mxml_node_t *node = FindNextRecord(data_tree, data_tree, record.c_str()); node != nullptr;
       node = FindNextRecord(data_tree, node, record.c_str())) {
    ++records;
    for (int i = 0, n = mxmlElementGetAttrCount(node); i < n; ++i) {
      const char *name = nullptr;
      mxmlElementGetAttrByIndex(node, i, &name);
      if (name != nullptr && seen[name]++ == 0) attributes.push_back(name);
    }
  }
  std::set<std::string> taken;
  std::string fields, counted;
  for (const std::string &name : attributes) {
    std::string tag = ProposeTag(name, taken);
    taken.insert(tag);
    fields += " " + name + "=\"" + tag + "\"";
    counted += (counted.empty() ? "" : ", ") + name + " " + std::to_string(seen[name]);
  }
  const std::string root = record == "map" ? "maps" : "map";
  *map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " +
         FitComment("drafted from " + data_path + ": " + std::to_string(records) + " " + record +
                    " record" + (records == 1 ? "" : "s") +
                    "; records with each attribute: " + counted) +
         " -->\n<" + root + ">\n  <" + record + fields + "/>\n</" + root + ">\n";
  return true;
}
