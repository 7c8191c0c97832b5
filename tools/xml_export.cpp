#include "xml_export.h"

#include <mxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "box.h"
#include "template_table.h"
#include "utf8.h"
#include "xml_input.h"

namespace zdtm {

namespace {

struct DeleteNode {
  void operator()(mxml_node_t *node) const { mxmlDelete(node); }
};
using Node = std::unique_ptr<mxml_node_t, DeleteNode>;

struct FreeText {
  void operator()(char *text) const { std::free(text); }
};

// Mini-XML's text for node, without the line end it adds.
std::string SaveNode(mxml_node_t *node) {
  std::unique_ptr<char, FreeText> text(mxmlSaveAllocString(node, MXML_NO_CALLBACK));
  if (!text) throw std::bad_alloc();
  std::string out(text.get());
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Mini-XML writes tab, line feed and carriage return in an attribute value
// as they are, and a conforming XML reader turns each of them into a space
// (attribute-value normalisation); as character references they survive.
// U+FEFF likewise: Mini-XML's reader takes it for a byte order mark and
// drops it wherever it stands, but keeps it from a character reference.
// In one element saved without wrapping and without added whitespace,
// every such byte lies in a value.
void ReferWhatReadersDrop(std::string *element) {
  static const char kFEFF[] = "\xef\xbb\xbf";
  std::string out;
  out.reserve(element->size());
  for (size_t i = 0; i < element->size(); ++i) {
    char c = (*element)[i];
    if (c == '\t')
      out += "&#9;";
    else if (c == '\n')
      out += "&#10;";
    else if (c == '\r')
      out += "&#13;";
    else if (c == kFEFF[0] && element->compare(i, 3, kFEFF) == 0) {
      out += "&#65279;";
      i += 2;
    } else
      out += c;
  }
  element->swap(out);
}

// The record element of one card, or false if a value cannot be read.
bool CardElement(const Box &box, const RecordMap &map, uint16_t number, const SkipReport &skip,
                 std::string *out) {
  static const uint32_t kAttrTag = [] {
    uint32_t tag;
    std::memcpy(&tag, "ATTR", sizeof tag);
    return tag;
  }();
  Node element(mxmlNewElement(MXML_NO_PARENT, map.element.c_str()));
  if (!element) throw std::bad_alloc();
  std::string value;
  Fields fields;
  if (!box.CardFields(number, &fields)) return false;
  for (const Field &field : fields) {
    if (field.tag == kAttrTag) continue;
    auto name = map.names.find(field.tag);
    if (name == map.names.end()) {
      skip(number, field.tag, "not in the map");
      continue;
    }
    if (!box.ReadValue(field, &value)) return false;
    if (const char *why = XmlCannotCarry(value)) {
      skip(number, field.tag, why);
      continue;
    }
    if (mxmlElementGetAttr(element.get(), name->second.c_str()) != nullptr) {
      skip(number, field.tag, "a second field for the same attribute");
      continue;
    }
    mxmlElementSetAttr(element.get(), name->second.c_str(), value.c_str());
    if (mxmlElementGetAttr(element.get(), name->second.c_str()) == nullptr)
      throw std::bad_alloc();  // Mini-XML could not copy it
  }
  std::string text = SaveNode(element.get());
  ReferWhatReadersDrop(&text);
  *out += "  ";
  *out += text;
  *out += '\n';
  return true;
}

}  // namespace

// The map is read with the converter's own load, template search and
// template table, so that the export names fields exactly as an import of
// it maps them back.
bool LoadRecordMap(const std::string &path, RecordMap *map, std::string *error) {
  int open_error = 0;
  Node tree(LoadTree(path.c_str(), &open_error));
  if (open_error != 0) {
    *error = std::strerror(open_error);
    return false;
  }
  if (!tree) {
    *error = "not an XML file Mini-XML can read";
    return false;
  }
  mxml_node_t *templ = FindTemplate(tree.get());
  if (templ == nullptr) {
    *error = "no element with an attribute, so no template";
    return false;
  }
  map->element = mxmlGetElement(templ);
  map->names.clear();
  for (const TemplateField &field : ReadTemplate(templ)) {
    uint32_t tag;
    std::memcpy(&tag, field.tag, sizeof tag);
    map->names.emplace(tag, field.name);  // the first of a tag wins
  }
  ForgetTemplate();  // the tree goes now, and a later one may take its address
  return true;
}

const char *XmlCannotCarry(std::string_view value) {
  for (size_t i = 0; i < value.size();) {
    unsigned char byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r')
      return "a control byte XML cannot carry";
    if (byte < 0x80) {
      ++i;
      continue;
    }
    uint32_t c = 0;
    size_t length = DecodeUtf8(value.data() + i, value.size() - i, &c);
    if (length == 0) return "not valid UTF-8";
    if (c == 0xFFFE || c == 0xFFFF) return "a character XML cannot carry";
    i += length;
  }
  return nullptr;
}

DumpEnd ExportCards(const Box &box, const RecordMap &map,
                    const std::function<bool(const std::string &)> &sink, const SkipReport &skip,
                    uint16_t *card, const CardFilter &wanted) {
  // Long elements stay on one line: a line break between attributes would
  // be taken for one inside a value.
  mxmlSetWrapMargin(0);
  Node declaration(mxmlNewXML("1.0"));
  if (!declaration) throw std::bad_alloc();
  // Any name but the records' own, which boxfill would take for a record.
  const std::string root = map.element == "cards" ? "box" : "cards";
  std::string out = SaveNode(declaration.get()) + "\n<" + root + ">\n";
  auto append = [&](uint16_t number, std::string *text) {
    return number == kSystemCard || CardElement(box, map, number, skip, text);
  };
  DumpEnd end = EachCardInPieces(box, wanted, append, sink, &out, card);
  if (end != DumpEnd::kDone) return end;
  out += "</" + root + ">\n";
  return sink(out) ? DumpEnd::kDone : DumpEnd::kStopped;
}

}  // namespace zdtm
