// A first map for a data file (see draft_map.h).

#include "draft_map.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "xml_export.h"
#include "xml_input.h"

namespace boxtools {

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

// Whether an attribute names only the language of its element's text, as
// translations of a record's text carry.
bool IsLanguageTag(const char *name) {
  return std::strcmp(name, "xml:lang") == 0 || std::strcmp(name, "lang") == 0;
}

// What the data says of one element name: its instances with attributes,
// and how many attribute values they hold in all, language tags apart.
struct Candidate {
  std::string name;
  long instances = 0;
  long values = 0;
  long language_tags = 0;
  std::set<std::string> attributes;
};

// Whether a is the better record element: one whose instances repeat
// before one that occurs once, then the one holding more values than
// language tags, then the first met.
bool IsBetter(const Candidate &a, const Candidate &b) {
  bool a_repeats = a.instances > 1, b_repeats = b.instances > 1;
  if (a_repeats != b_repeats) return a_repeats;
  return a.values > b.values;
}

std::string DescribeCandidate(const Candidate &candidate) {
  std::string text = candidate.name + " (" + std::to_string(candidate.instances) + ", ";
  if (candidate.values == 0)
    return text + (candidate.language_tags > 0 ? "language tags only)" : "namespaces only)");
  return text + std::to_string(candidate.attributes.size()) +
         (candidate.attributes.size() == 1 ? " attribute)" : " attributes)");
}

// The data's root element: the top node's first element child, or the top
// node itself when the file has no declaration.
mxml_node_t *FindRoot(mxml_node_t *tree) {
  if (mxmlGetElement(tree)[0] != '?') return tree;
  for (mxml_node_t *node = mxmlGetFirstChild(tree); node != nullptr;
       node = mxmlGetNextSibling(node))
    if (mxmlGetType(node) == MXML_ELEMENT && mxmlGetElement(node)[0] != '!' &&
        mxmlGetElement(node)[0] != '?')
      return node;
  return nullptr;
}

// An attribute value as Mini-XML would save it.
std::string EscapeValue(const char *value) {
  std::string out;
  for (const char *c = value; *c != '\0'; ++c) {
    if (const char *entity = mxmlEntityGetName(*c))
      out += std::string("&") + entity + ";";
    else
      out += *c;
  }
  return out;
}

}  // namespace

bool DraftMap(mxml_node_t *data_tree, const std::string &data_path, const char *element,
              std::string *map, std::string *error) {
  std::vector<Candidate> candidates;  // in the order first met
  std::map<std::string, size_t> by_name;
  for (mxml_node_t *node =
           mxmlFindElement(data_tree, data_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
       node != nullptr;
       node = mxmlFindElement(node, data_tree, nullptr, nullptr, nullptr, MXML_DESCEND)) {
    int count = mxmlElementGetAttrCount(node);
    if (count == 0) continue;
    auto found = by_name.emplace(mxmlGetElement(node), candidates.size());
    if (found.second) {
      candidates.emplace_back();
      candidates.back().name = mxmlGetElement(node);
    }
    Candidate &candidate = candidates[found.first->second];
    ++candidate.instances;
    for (int i = 0; i < count; ++i) {
      const char *name = nullptr;
      mxmlElementGetAttrByIndex(node, i, &name);
      if (name == nullptr || boxtools::IsNamespaceDeclaration(name)) continue;
      if (IsLanguageTag(name)) {
        ++candidate.language_tags;
        continue;
      }
      ++candidate.values;
      candidate.attributes.insert(name);
    }
  }
  std::string record;
  if (element != nullptr) {
    if (by_name.count(element) == 0) {
      *error = std::string("no element named ") + element + " has attributes";
      std::string near;
      for (const Candidate &candidate : candidates)
        if (strcasecmp(candidate.name.c_str(), element) == 0)
          near += (near.empty() ? "" : ", ") + candidate.name;
      if (!near.empty()) *error += "; " + near + " does (names differ in letter case)";
      return false;
    }
    record = element;
  } else {
    const Candidate *best = nullptr;
    for (const Candidate &candidate : candidates)
      if (best == nullptr || IsBetter(candidate, *best)) best = &candidate;
    if (best == nullptr) {
      *error = "no element has attributes";
      return false;
    }
    record = best->name;
  }
  std::string others;
  for (const Candidate &candidate : candidates)
    if (candidate.name != record)
      others += (others.empty() ? "" : ", ") + DescribeCandidate(candidate);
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
  // The root's namespace declarations, on the template, where a reader
  // that knows namespaces finds the prefixes of its attributes bound; on
  // an element before it, they would make that element the template.
  std::string declarations;
  mxml_node_t *root = FindRoot(data_tree);
  for (int i = 0, n = root != nullptr ? mxmlElementGetAttrCount(root) : 0; i < n; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(root, i, &name);
    if (name != nullptr && boxtools::IsNamespaceDeclaration(name) && seen.count(name) == 0)
      declarations +=
          std::string(" ") + name + "=\"" + EscapeValue(value != nullptr ? value : "") + "\"";
  }
  std::set<std::string> taken;
  std::string fields, counted;
  for (const std::string &name : attributes) {
    std::string tag = ProposeTag(name, taken);
    taken.insert(tag);
    fields += " " + name + "=\"" + tag + "\"";
    counted += (counted.empty() ? "" : ", ") + name + " " + std::to_string(seen[name]);
  }
  const std::string root_name = record == "map" ? "maps" : "map";
  std::string comment = "drafted from " + data_path + ": " + std::to_string(records) + " " +
                        record + " record" + (records == 1 ? "" : "s") +
                        "; records with each attribute: " + counted;
  if (!others.empty()) comment += "; other elements with attributes: " + others;
  *map = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + FitComment(comment) + " -->\n<" +
         root_name + ">\n  <" + record + declarations + fields + "/>\n</" + root_name + ">\n";
  return true;
}

}  // namespace boxtools
