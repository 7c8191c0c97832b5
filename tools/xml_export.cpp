#include "xml_export.h"

#include <mxml.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>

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

// Appends the record element of one card to out, as Mini-XML saves an
// element of these attributes without wrapping (all on one line: a line
// break between attributes would be taken for one inside a value), and
// with the references above; handing out to spill (which
// sinks and clears it; false if the sink failed) whenever it is past
// kPiece.  The fields are visited and their values read one at a time.
// False if a value cannot be read (then *stopped is false) or the sink
// failed (true); text already handed on stays handed on.
bool AppendCardElement(const Box &box, const RecordMap &map, uint16_t number,
                       const SkipReport &skip, std::string *out, const std::function<bool()> &spill,
                       bool *stopped) {
  static const uint32_t kAttrTag = [] {
    uint32_t tag;
    std::memcpy(&tag, "ATTR", sizeof tag);
    return tag;
  }();
  CardPieces pieces(out, spill, stopped);
  if (!box.cards().Contains(number)) return true;
  auto spill_if_full = [&] { return pieces.SpillIfFull(); };
  std::unordered_set<std::string_view> written;  // attribute names, from map
  std::string value;
  bool failed = false;
  auto append_field = [&](const Field &field) {
    if (failed || field.tag == kAttrTag) return;
    auto name = map.names.find(field.tag);
    if (name == map.names.end()) {
      skip(number, field.tag, "not in the map");
      return;
    }
    if (!box.ReadValue(field, &value)) {
      failed = true;
      return;
    }
    if (const char *why = XmlCannotCarry(value)) {
      skip(number, field.tag, why);
      return;
    }
    if (!written.insert(name->second).second) {
      skip(number, field.tag, "a second field for the same attribute");
      return;
    }
    *out += ' ';
    *out += name->second;
    *out += "=\"";
    for (size_t i = 0; i < value.size();) {
      i = AppendAttrValue(value, i, kPiece, out);
      if (!spill_if_full()) return void(failed = true);
    }
    *out += '"';
    if (!spill_if_full()) failed = true;
  };
  *out += "  <";
  *out += map.element;
  if (!box.VisitCardFields(number, append_field) || failed) {
    pieces.Abandon();
    return false;
  }
  *out += " />\n";
  return true;
}

}  // namespace

size_t AppendAttrValue(std::string_view value, size_t i, size_t budget, std::string *out) {
  static const char kFEFF[] = "\xef\xbb\xbf";
  const size_t limit = out->size() + budget;
  while (i < value.size() && out->size() < limit) {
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

bool IsNamespaceDeclaration(std::string_view name) {
  return name == "xmlns" || name.substr(0, 6) == "xmlns:";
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
  Node declaration(mxmlNewXML("1.0"));
  if (!declaration) throw std::bad_alloc();
  // Any name but the records' own, which boxfill would take for a record.
  const std::string root = map.element == "cards" ? "box" : "cards";
  std::string out = SaveNode(declaration.get()) + "\n<" + root;
  for (const auto &declared : map.namespaces) {
    out += " " + declared.first + "=\"";
    AppendAttrValue(declared.second, 0, declared.second.size() * 6, &out);
    out += '"';
  }
  out += ">\n";
  auto append = [&](uint16_t number, std::string *text, const std::function<bool()> &spill,
                    bool *stopped) {
    return number == kSystemCard || AppendCardElement(box, map, number, skip, text, spill, stopped);
  };
  DumpEnd end = EachCardInPieces(box, wanted, append, sink, &out, card);
  if (end != DumpEnd::kDone) return end;
  out += "</" + root + ">\n";
  return sink(out) ? DumpEnd::kDone : DumpEnd::kStopped;
}

}  // namespace zdtm
