// The template's and the records' checks (see check_records.h).

#include "check_records.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dump_format.h"
#include "template_table.h"
#include "xml_export.h"
#include "zdtm_reader.h"

namespace boxtools {

// Problems and warnings of the template element's attributes and tags.
void CheckTemplate(CheckReport *report, const CheckedFile &map, mxml_node_t *templ) {
  std::string where = PlaceMapElement(map, templ);
  mxml_node_t *parent = mxmlGetParent(templ);
  if (parent == map.tree && mxmlGetElement(map.tree)[0] == '?')
    report->AddWarning("templates as the map's root", where,
                       std::string("the template is the map's root element, ") +
                           mxmlGetElement(templ) + ": the records are the data's " +
                           mxmlGetElement(templ) + " elements");
  std::map<std::string, std::vector<std::string>> by_tag;
  for (const TemplateField &field : ReadTemplate(templ)) {
    if (boxtools::IsNamespaceDeclaration(field.name)) continue;
    std::string tag(field.tag, 4);
    by_tag[tag].push_back(field.name);
    size_t length = field.value.size();
    if (length < 4)
      report->AddWarning("tags not of four bytes", where,
                         "the tag of " + field.name + ", \"" + field.value + "\", has " +
                             FormatCount(static_cast<long>(length), "byte") +
                             ": it is filled with zero bytes to " + boxtools::EscapeTag(tag));
    else if (length > 4)
      report->AddWarning("tags not of four bytes", where,
                         "the tag of " + field.name + ", \"" + field.value + "\", has " +
                             FormatCount(static_cast<long>(length), "byte") + ": it is cut to " +
                             boxtools::EscapeTag(tag));
    if (tag == "ATTR")
      report->AddProblem("attributes tagged ATTR", where,
                         "attribute " + field.name +
                             " has the tag ATTR: the ATTR field written after it "
                             "replaces its value");
  }
  for (const auto &entry : by_tag) {
    if (entry.second.size() < 2) continue;
    std::string names;
    for (size_t i = 0; i < entry.second.size(); ++i)
      names += (i == 0 ? "" : i + 1 == entry.second.size() ? " and " : ", ") + entry.second[i];
    report->AddProblem("tags given twice", where,
                       "attributes " + names + " have the same tag " +
                           boxtools::EscapeTag(entry.first) +
                           ": a record with more than one of them keeps one value");
  }
}

namespace {

// Why boxdump --xml could not write value back, or null.  Invalid UTF-8
// is the file's problem, said once.
const char *FindUnexportable(const char *value, size_t length) {
  const char *why = boxtools::XmlCannotCarry(std::string_view(value, length));
  return why != nullptr && std::strcmp(why, "not valid UTF-8") != 0 ? why : nullptr;
}

// What a value holds that another XML reader sees otherwise: a CR byte,
// which the card holds as it is; a line feed or a tab, which the card
// holds too but a conforming reader of the file sees as a space
// (attribute-value normalisation) unless it is written as a character
// reference.  "" when none.
std::string DescribeBreaks(const char *value, size_t length) {
  bool cr = std::memchr(value, '\r', length) != nullptr;
  bool lf = std::memchr(value, '\n', length) != nullptr;
  bool tab = std::memchr(value, '\t', length) != nullptr;
  if (!lf && !tab) return cr ? "holds a CR byte: the card would hold it too" : "";
  std::vector<std::string> held;
  if (cr) held.push_back("a CR byte");
  if (lf) held.push_back("a line feed");
  if (tab) held.push_back("a tab");
  std::string text = "holds ";
  for (size_t i = 0; i < held.size(); ++i)
    text += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + held[i];
  return text +
         (held.size() == 1 ? ": the card would hold it as it is"
                           : ": the card would hold them as they are") +
         ", where another XML reader sees a space unless it is written as a character "
         "reference (&#10;, &#9;)";
}

// For each record (by its index) that holds elements other than nested
// records, their names.
std::map<size_t, std::set<std::string>> FindIgnoredChildren(const CheckedFile &data,
                                                            const char *record) {
  std::map<size_t, std::set<std::string>> children;
  const auto &elements = data.elements.elements;
  const auto &parents = data.notes.parents;
  for (size_t i = 0; i < elements.size() && i < parents.size(); ++i) {
    uint32_t parent = parents[i];
    if (parent == DataElementNotes::kNoParent || elements[parent].name != record) continue;
    const char *name = elements[i].name;
    if (name != record && name[0] != '!' && name[0] != '?') children[parent].insert(name);
  }
  return children;
}

// What a record holds that the import passes over: text and elements
// other than nested records.
std::string DescribeIgnoredContent(bool text, const std::set<std::string> *children) {
  std::string what;
  if (text) what = "text";
  if (children != nullptr && !children->empty()) {
    what += what.empty() ? "" : " and ";
    what += children->size() == 1 ? "the child element " : "the child elements ";
    bool first = true;
    for (const std::string &name : *children) {
      what += (first ? "" : ", ") + name;
      first = false;
    }
  }
  return what;
}

// No record: names elements that differ from the template's name only in
// letter case.
void ReportNoRecord(CheckReport *report, const CheckedFile &data, const char *record_name) {
  std::set<std::string> near;
  for (const DataElement &element : data.elements.elements)
    if (strcasecmp(element.name, record_name) == 0 && std::strcmp(element.name, record_name) != 0)
      near.insert(element.name);
  std::string text =
      std::string("no record: no element is named ") + record_name + ", so no card would be made";
  for (const std::string &name : near)
    text += "; the file has " + name + " elements (names differ in letter case)";
  report->AddProblem("data files without records", data.path, text);
}

}  // namespace

long CheckRecords(CheckReport *report, const CheckedFile &data, mxml_node_t *templ,
                  const FieldsByName &fields) {
  const char *wanted = mxmlGetElement(templ);
  struct Missing {
    long count = 0;
    long first_record = 0;
  };
  std::map<std::string, Missing> missing;
  std::vector<std::string> missing_order;
  const DataElements &file = data.elements;
  const size_t end = file.elements.size();
  // The record name as the list holds it, compared by address.
  const char *stored_name = FindDataName(file, wanted);
  const auto children = FindIgnoredChildren(data, stored_name);
  ListFields list_fields(fields);
  long number = 0;
  for (size_t index = FindNextDataRecord(file, 0, stored_name); index < end;
       index = FindNextDataRecord(file, index + 1, stored_name)) {
    ++number;
    const DataElement *record = &file.elements[index];
    // Made only for a record with something to report.
    std::string where_text;
    auto where = [&]() -> const std::string & {
      if (where_text.empty())
        where_text = PlaceDataElement(data, index) + ": record " + std::to_string(number);
      return where_text;
    };
    const TemplateField *const *record_fields = list_fields.Of(*record);
    for (int i = 0; i < record->attribute_count; ++i) {
      const char *name = GetDataAttributeName(record, i);
      if (record_fields[i] == nullptr) {
        report->AddProblem(
            "attributes not in the map", where(),
            std::string("attribute ") + name + " is not in the map: its value would not be stored");
        Missing &tally = missing[name];
        if (tally.count++ == 0) {
          tally.first_record = number;
          missing_order.push_back(name);
        }
        continue;
      }
      const char *value = GetDataAttributeValue(record, i);
      size_t length = GetDataAttributeValueLength(record, i);
      if (length > zdtm_reader_longest_value())
        report->AddProblem("values longer than a field", where(),
                           std::string("the value of ") + name + " has " +
                               FormatCount(static_cast<long>(length), "byte") +
                               ", more than a card field holds (" +
                               std::to_string(zdtm_reader_longest_value()) +
                               "): it would not be stored");
      // What is said of a value lies in its control bytes (CR, LF, tab, the
      // bytes XML cannot carry) and in U+FFFE and U+FFFF, whose UTF-8 begins
      // with 0xEF; most values hold neither.
      if (std::none_of(value, value + length, [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0xEF;
          }))
        continue;
      std::string breaks = DescribeBreaks(value, length);
      if (!breaks.empty())
        report->AddWarning("values holding CR, LF or tab", where(),
                           std::string("the value of ") + name + " " + breaks);
      if (const char *why = FindUnexportable(value, length))
        report->AddWarning("values boxdump --xml cannot write back", where(),
                           std::string("the value of ") + name + " holds " + why +
                               ": boxdump --xml cannot write it back");
    }
    auto held = children.find(index);
    bool text = index < data.notes.texts.size() && data.notes.texts[index];
    if (text || held != children.end()) {
      std::string ignored =
          DescribeIgnoredContent(text, held != children.end() ? &held->second : nullptr);
      report->AddWarning("records with content the import ignores", where(),
                         "holds " + ignored + ", which the import ignores");
    }
  }
  for (const std::string &name : missing_order)
    report->AddNote(data.path + ": attribute " + name + ", not in the map, in " +
                    FormatCount(missing[name].count, "record") + " (first: record " +
                    std::to_string(missing[name].first_record) + ")");
  if (number == 0) ReportNoRecord(report, data, wanted);
  return number;
}

}  // namespace boxtools
