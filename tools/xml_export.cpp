#include "xml_export.h"

#include <mxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>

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

// Appends the record element of one card to out, as Mini-XML saves an
// element of these attributes without wrapping (all on one line: a line
// break between attributes would be taken for one inside a value), and
// with the references above.  The fields are gone through and their values
// read a piece at a time.  False, with the card's text dropped (but for
// what was handed on), if a record or value cannot be read.
bool AppendCardElement(reader::FieldCursor *fields, ValuePieces *pieces, const RecordMap &map,
                       uint16_t number, const SkipReport &skip, Output *out) {
  static const uint32_t kAttrTag = [] {
    uint32_t tag;
    std::memcpy(&tag, "ATTR", sizeof tag);
    return tag;
  }();
  std::unordered_set<std::string_view> written;  // attribute names, from map
  std::string &text = out->text();
  out->Mark();
  text += "  <";
  text += map.element;
  fields->Start(number);
  reader::Field field;
  int step;
  while ((step = fields->Next(&field)) == 1) {
    uint32_t tag;
    std::memcpy(&tag, field.tag, 4);
    if (tag == kAttrTag) continue;
    auto name = map.names.find(tag);
    if (name == map.names.end()) {
      skip(number, tag, "not in the map");
      continue;
    }
    ValuePieces &value = *pieces;
    value.Start(field, fields->HeldValue());
    const char *why = nullptr;
    while (why == nullptr && value.Next()) {
      size_t i = 0;
      why = XmlCannotCarrySome(value.bytes(), &i, value.stop());
      value.Used(i);
    }
    if (value.failed()) break;
    if (why != nullptr) {
      skip(number, tag, why);
      continue;
    }
    if (!written.insert(name->second).second) {
      skip(number, tag, "a second field for the same attribute");
      continue;
    }
    value.Rewind();
    text += ' ';
    text += name->second;
    text += "=\"";
    while (value.Next()) {
      size_t i = 0;
      while (i < value.stop()) {
        i = AppendAttrValue(value.bytes(), i, value.stop(), kPiece, &text);
        out->FlushIfFull();
      }
      value.Used(i);
    }
    if (value.failed()) break;
    text += '"';
    out->FlushIfFull();
  }
  if (step != 0) {
    out->DropToMark();
    return false;
  }
  text += " />\n";
  return true;
}

}  // namespace

// The map is read with the converter's own load, template search and
// template table, so that the export names fields exactly as an import of
size_t AppendAttrValue(std::string_view value, size_t i, size_t stop, size_t budget,
                       std::string *out) {
  static const char kFEFF[] = "\xef\xbb\xbf";
  const size_t limit = out->size() + budget;
  while (i < stop && out->size() < limit) {
    char c = value[i];
    if (c == '\t')
      *out += "&#9;";
    else if (c == '\n')
      *out += "&#10;";
    else if (c == '\r')
      *out += "&#13;";
    else if (c == kFEFF[0] && value.compare(i, 3, kFEFF) == 0) {
      *out += "&#65279;";
      i += 2;
    } else if (const char *entity = mxmlEntityGetName(c)) {
      *out += '&';
      *out += entity;
      *out += ';';
    } else {
      *out += c;
    }
    ++i;
  }
  return i;
}

bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.substr(0, 6) == "xmlns:";
}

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
  map->namespaces.clear();
  map->order.clear();
  for (const TemplateField &field : ReadTemplate(templ)) {
    if (IsNamespaceDeclaration(field.name)) {
      map->namespaces.emplace_back(field.name, field.value);
      continue;
    }
    uint32_t tag;
    std::memcpy(&tag, field.tag, sizeof tag);
    map->names.emplace(tag, field.name);  // the first of a tag wins
    map->order.push_back(field.name);
  }
  ForgetTemplate();  // the tree goes now, and a later one may take its address
  return true;
}

const char *XmlCannotCarrySome(std::string_view value, size_t *at, size_t stop) {
  size_t &i = *at;
  while (i < stop) {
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

const char *XmlCannotCarry(std::string_view value) {
  size_t i = 0;
  return XmlCannotCarrySome(value, &i, value.size());
}

DumpEnd ExportCards(const reader::Box &box, const RecordMap &map, Output *out,
                    const SkipReport &skip, uint16_t *card, const CardFilter &wanted) {
  Node declaration(mxmlNewXML("1.0"));
  if (!declaration) throw std::bad_alloc();
  // Any name but the records' own, which boxfill would take for a record.
  const std::string root = map.element == "cards" ? "box" : "cards";
  std::string &text = out->text();
  text += SaveNode(declaration.get()) + "\n<" + root;
  for (const auto &declared : map.namespaces) {
    text += " " + declared.first + "=\"";
    AppendAttrValue(declared.second, 0, declared.second.size(), declared.second.size() * 8 + 8,
                    &text);
    text += '"';
  }
  text += ">\n";
  reader::FieldCursor fields(box);
  ValuePieces value(box);
  for (long n = box.NextCard(-1); n >= 0 && !out->failed(); n = box.NextCard(n)) {
    const uint16_t number = static_cast<uint16_t>(n);
    if (number == ZDTM_READER_SYSTEM_CARD || (wanted && !wanted(number))) continue;
    if (!AppendCardElement(&fields, &value, map, number, skip, out)) {
      *card = number;
      out->Flush();
      return DumpEnd::kUnreadable;
    }
  }
  out->text() += "</" + root + ">\n";
  out->Flush();
  return DumpEnd::kDone;
}

}  // namespace zdtm
