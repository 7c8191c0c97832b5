// boxcheck: a dry run of an import.  Reads the data file and its map as
// boxfill does, through the converter's own functions, writes nothing, and
// says whether the import would store every record with every field and
// print nothing.
//
//   boxcheck DATA.xml [BOX]
//   boxcheck --draft-map DATA.xml [ELEMENT]
//   boxcheck --help | --version
//
// Standard output: the map path, the template with its tags, the number of
// records and, given a box, its free card numbers; one line per problem or
// warning ("warning: " first), each beginning with the path of the file it
// lies in, and for a record its line and record number
// ("list.xml:15: record 12: ..."); then a summary line.
// Exit status 0: the import would go through cleanly; 1: it would not, or
// the report could not be written; 2: usage.

#include <getopt.h>
#include <mxml.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "checked_output.h"
#include "command_line.h"
#include "draft_map.h"
#include "dump_format.h"
#include "duplicate_cards.h"
#include "map_hint.h"
#include "map_path.h"
#include "second_opinion.h"
#include "template_table.h"
#include "utf8.h"
#include "xml_export.h"
#include "xml_input.h"
#include "zdtm_reader.h"

namespace {

const char kUsage[] =
    "usage: boxcheck DATA.xml [BOX]\n"
    "       boxcheck --draft-map DATA.xml [ELEMENT]\n";
const char kOptions[] =
    "Checks that boxfill would store every record of DATA.xml, with every field,\n"
    "in BOX if given, and print nothing; writes nothing.\n"
    "  --draft-map  write a map for DATA.xml on standard output instead: the\n"
    "               commonest element with attributes, or ELEMENT\n"
    "  -h, --help   print this text\n"
    "  --version    print the version\n"
    "Options may stand among the operands; -- ends them.\n";

// One XML input as the check sees it: its tree, where its elements' start
// tags end, its bytes, and what Mini-XML said while loading it.
struct Input {
  std::string path;
  int open_error = 0;
  mxml_node_t *tree = nullptr;
  ElementEnds ends;
  std::string bytes;
  std::vector<size_t> newlines;   // offsets of its '\n' bytes
  std::vector<long> sorted_ends;  // the values of ends, in order
  std::vector<std::string> complaints;
  std::vector<long> complaint_offsets;  // where the read stood, or -1
  LoadFault fault;                      // why the converter refuses the file, if it does
  zdtm::XmlVerdict verdict;             // libxml2's, of bytes
};

// Mini-XML's complaints while a file loads, gathered instead of printed.
Input *Loading = nullptr;
void GatherComplaint(const char *message) {
  if (Loading == nullptr) return;
  Loading->complaints.push_back(message);
  Loading->complaint_offsets.push_back(FindLoadOffset());
}

// The report: its problem and warning lines, in the order found.
std::vector<std::string> ReportLines;
int ProblemCount = 0;
int WarningCount = 0;

void AddProblem(const std::string &where, const std::string &text) {
  ReportLines.push_back(where + ": " + text);
  ++ProblemCount;
}
void AddWarning(const std::string &where, const std::string &text) {
  ReportLines.push_back("warning: " + where + ": " + text);
  ++WarningCount;
}

// text with every byte that could act on a terminal written \xHH: names
// and messages come from the files checked, and Mini-XML takes C1 controls
// and bidirectional formatting characters in names as any other text.
// Printable ASCII and other well-formed UTF-8 stand as themselves.
std::string MakeSafeToShow(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    uint32_t c = 0;
    size_t length = byte >= 0x20 && byte <= 0x7E ? 1 : DecodeUtf8(text, i, &c);
    if (length != 0 && (length == 1 || !zdtm::ActsOnDisplay(c))) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    for (size_t end = i + (length == 0 ? 1 : length); i < end; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += hex;
    }
  }
  return out;
}

void PrintLine(const std::string &text) { WriteOutput(MakeSafeToShow(text) + "\n"); }

// Closes standard output: a report that did not all reach it is status 1,
// whatever status was.
int FinishOutput(int status) { return CloseOutput("boxcheck") ? status : 1; }

std::string FormatCount(long count, const char *word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// The bytes of the regular file at path, read apart from the load.
// Anything else (a pipe, a device) would not give the same bytes again,
// and a named pipe would wait for a second writer: its lines are not known.
bool ReadBytes(const std::string &path, std::string *bytes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bytes->reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes->append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Loads path as the converter does, noting where each element's start tag
// ends and keeping the file's bytes to count lines in.  libxml2 judges the
// bytes on a second thread while Mini-XML reads the file: the two readings
// share nothing.
void LoadInput(const std::string &path, Input *input) {
  input->path = path;
  bool whole = ReadBytes(path, &input->bytes);
  std::thread judge;
  bool judged = input->bytes.empty();
  if (!judged) {
    try {
      judge = std::thread([input, &judged] {
        try {
          input->verdict = zdtm::JudgeWellFormed(input->bytes);
          judged = true;
        } catch (...) {
        }
      });
    } catch (const std::system_error &) {
    }
  }
  Loading = input;
  input->tree = LoadTree(path.c_str(), &input->open_error, &input->ends, &input->fault);
  Loading = nullptr;
  for (const auto &entry : input->ends) input->sorted_ends.push_back(entry.second);
  std::sort(input->sorted_ends.begin(), input->sorted_ends.end());
  if (judge.joinable()) judge.join();
  if (input->open_error != 0) {
    input->bytes.clear();
    return;
  }
  // No thread could be had: judged here instead.
  if (!judged) input->verdict = zdtm::JudgeWellFormed(input->bytes);
  if (!whole) return;
  for (size_t at = input->bytes.find('\n'); at != std::string::npos;
       at = input->bytes.find('\n', at + 1))
    input->newlines.push_back(at);
}

// The line (from 1) of the byte at offset.
long FindLine(const Input &input, size_t offset) {
  return 1 +
         static_cast<long>(std::lower_bound(input.newlines.begin(), input.newlines.end(), offset) -
                           input.newlines.begin());
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether bytes from at, just after a start tag's element name, read as the
// rest of a start tag, its attributes and their quoted values, that ends
// exactly at end: a "<P" inside an attribute value does not.
bool EndsStartTagAt(const std::string &bytes, size_t at, size_t end) {
  for (;;) {
    while (at < end && IsSpace(bytes[at])) ++at;
    if (at >= end) return false;
    if (bytes[at] == '>') return at + 1 == end;
    if (bytes[at] == '/') return at + 2 == end && bytes[at + 1] == '>';
    size_t name = at;
    while (at < end && !IsSpace(bytes[at]) && bytes[at] != '=' && bytes[at] != '>' &&
           bytes[at] != '/' && bytes[at] != '"' && bytes[at] != '\'')
      ++at;
    if (at == name) return false;
    while (at < end && IsSpace(bytes[at])) ++at;
    if (at >= end || bytes[at] != '=') return false;
    ++at;
    while (at < end && IsSpace(bytes[at])) ++at;
    if (at >= end) return false;
    if (bytes[at] == '"' || bytes[at] == '\'') {
      size_t close = bytes.find(bytes[at], at + 1);
      if (close == std::string::npos || close >= end) return false;
      at = close + 1;
    } else {
      while (at < end && !IsSpace(bytes[at]) && bytes[at] != '>') ++at;
    }
  }
}

// The line where element's start tag begins, or 0 when it is not known for
// certain: the tag must end where Mini-XML's read stood after it, and
// begin with '<' and the element's name after the end of the start tag
// before it, and read from there as one start tag.
long FindElementLine(const Input &input, mxml_node_t *element) {
  auto found = input.ends.find(element);
  if (found == input.ends.end()) return 0;
  long end = found->second;
  const std::string &bytes = input.bytes;
  if (end <= 0 || static_cast<size_t>(end) > bytes.size() || bytes[end - 1] != '>') return 0;
  auto next = std::lower_bound(input.sorted_ends.begin(), input.sorted_ends.end(), end);
  size_t start = next == input.sorted_ends.begin() ? 0 : static_cast<size_t>(*(next - 1));
  std::string opening = std::string("<") + mxmlGetElement(element);
  for (size_t at = static_cast<size_t>(end); at-- > start;) {
    if (bytes[at] != '<') continue;
    if (bytes.compare(at, opening.size(), opening) != 0) continue;
    char after = at + opening.size() < bytes.size() ? bytes[at + opening.size()] : '\0';
    if ((after == '>' || after == '/' || IsSpace(after)) &&
        EndsStartTagAt(bytes, at + opening.size(), static_cast<size_t>(end)))
      return FindLine(input, at);
  }
  return 0;
}

// "path:line" for an element, or the path alone when the line is unknown.
std::string FormatPlace(const Input &input, mxml_node_t *element) {
  long line = FindElementLine(input, element);
  return line > 0 ? input.path + ":" + std::to_string(line) : input.path;
}

// Whether bytes begin with a UTF-16 byte order mark: Mini-XML then reads
// them as UTF-16.
bool StartsWithUtf16Mark(const std::string &bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE'));
}

// "UTF-16LE" or "UTF-16BE" for bytes without a byte order mark that hold
// zero bytes, most of them at odd or at even offsets; else null.  No text in
// UTF-8 holds a zero byte (Mini-XML refuses it).
const char *GuessUTF16(const std::string &bytes) {
  if (StartsWithUtf16Mark(bytes)) return nullptr;
  size_t even = 0, odd = 0;
  for (size_t i = bytes.find('\0'); i != std::string::npos; i = bytes.find('\0', i + 1))
    ++(i % 2 == 0 ? even : odd);
  if (even + odd == 0) return nullptr;
  return odd >= even ? "UTF-16LE" : "UTF-16BE";
}

// "path:line" of where Mini-XML's read stood when it made complaint i:
// the line of the last byte it took.
std::string PlaceComplaint(const Input &input, size_t i) {
  long offset = input.complaint_offsets[i];
  if (offset <= 0 || input.bytes.empty() || static_cast<size_t>(offset) > input.bytes.size())
    return input.path;
  return input.path + ":" + std::to_string(FindLine(input, static_cast<size_t>(offset - 1)));
}

// Mini-XML's complaint without its " on line N", a count of its own that
// strays from the file's lines, where the true line is known.
std::string DropLineCount(const Input &input, const std::string &complaint) {
  if (input.bytes.empty()) return complaint;
  size_t at = complaint.find(" on line ");
  if (at == std::string::npos) return complaint;
  size_t end = at + 9;
  while (end < complaint.size() && complaint[end] >= '0' && complaint[end] <= '9') ++end;
  if (end == at + 9) return complaint;
  return complaint.substr(0, at) + complaint.substr(end);
}

// Whether the file could be read as the converter reads it; reports why
// not.  what names the file's role ("data file", "map file").
bool CheckInput(const Input &input, const char *what) {
  if (input.open_error != 0) {
    AddProblem(input.path, std::string("the ") + what +
                               " cannot be opened: " + std::strerror(input.open_error));
    return false;
  }
  // The converter's own line for a file it refuses, but for UTF-16 without
  // a byte order mark, which this explains better.
  const char *utf16 = GuessUTF16(input.bytes);
  if (utf16 != nullptr) {
    AddProblem(input.path, std::string("holds zero bytes, as UTF-16 text without a byte order "
                                       "mark does: Mini-XML reads UTF-8; convert the file, "
                                       "for example with iconv -f ") +
                               utf16 + " -t UTF-8");
  } else if (input.fault.kind != LoadFault::kNone) {
    ReportLines.push_back(DescribeLoadFault(input.path, input.fault));
    ++ProblemCount;
  }
  if (input.fault.kind != LoadFault::kNone) {
    for (const std::string &complaint : input.complaints)
      AddProblem(input.path, "Mini-XML complains: " + complaint);
    return false;
  }
  bool read = input.tree != nullptr;
  if (!read && input.complaints.empty())
    AddProblem(input.path, std::string("the ") + what + " holds no XML tree");
  // The import would print these on standard error.
  for (size_t i = 0; i < input.complaints.size(); ++i)
    AddProblem(PlaceComplaint(input, i), (read ? "Mini-XML complains: " : "does not parse: ") +
                                             DropLineCount(input, input.complaints[i]));
  if (utf16 == nullptr && !input.bytes.empty())
    for (const zdtm::Remark &remark : zdtm::RemarkOnReading(input.bytes, read, input.verdict)) {
      std::string where = input.path + (remark.line > 0 ? ":" + std::to_string(remark.line) : "");
      if (remark.warning)
        AddWarning(where, remark.text);
      else
        ReportLines.push_back(where + ": " + remark.text);
    }
  return read;
}

// Problems and warnings of the template element's attributes and tags.
void CheckTemplate(const Input &map, mxml_node_t *templ) {
  std::string where = FormatPlace(map, templ);
  mxml_node_t *parent = mxmlGetParent(templ);
  if (parent == map.tree && mxmlGetElement(map.tree)[0] == '?')
    AddWarning(where, std::string("the template is the map's root element, ") +
                          mxmlGetElement(templ) + ": the records are the data's " +
                          mxmlGetElement(templ) + " elements");
  std::map<std::string, std::vector<std::string>> by_tag;
  for (const TemplateField &field : ReadTemplate(templ)) {
    std::string tag(field.tag, 4);
    by_tag[tag].push_back(field.name);
    size_t length = field.value.size();
    if (length < 4)
      AddWarning(where, "the tag of " + field.name + ", \"" + field.value + "\", has " +
                            FormatCount(static_cast<long>(length), "byte") +
                            ": it is filled with zero bytes to " + zdtm::EscapeTag(tag));
    else if (length > 4)
      AddWarning(where, "the tag of " + field.name + ", \"" + field.value + "\", has " +
                            FormatCount(static_cast<long>(length), "byte") + ": it is cut to " +
                            zdtm::EscapeTag(tag));
    if (tag == "ATTR")
      AddProblem(where, "attribute " + field.name +
                            " has the tag ATTR: the ATTR field written after it "
                            "replaces its value");
  }
  for (const auto &entry : by_tag) {
    if (entry.second.size() < 2) continue;
    std::string names;
    for (size_t i = 0; i < entry.second.size(); ++i)
      names += (i == 0 ? "" : i + 1 == entry.second.size() ? " and " : ", ") + entry.second[i];
    AddProblem(where, "attributes " + names + " have the same tag " + zdtm::EscapeTag(entry.first) +
                          ": a record with more than one of them keeps one value");
  }
}

// What a record element holds that the import passes over: text and
// elements other than nested records, comments and directives.
std::string DescribeIgnoredContent(mxml_node_t *record, const char *record_name) {
  bool text = false;
  std::set<std::string> children;
  for (mxml_node_t *child = mxmlGetFirstChild(record); child != nullptr;
       child = mxmlGetNextSibling(child)) {
    if (mxmlGetType(child) == MXML_TEXT) {
      const char *word = mxmlGetText(child, nullptr);
      if (word != nullptr && *word != '\0') text = true;
    } else if (mxmlGetType(child) == MXML_ELEMENT) {
      const char *name = mxmlGetElement(child);
      if (std::strncmp(name, "![CDATA[", 8) == 0)
        text = true;
      else if (name[0] != '!' && name[0] != '?' && std::strcmp(name, record_name) != 0)
        children.insert(name);
    }
  }
  std::string what;
  if (text) what = "text";
  if (!children.empty()) {
    what += what.empty() ? "" : " and ";
    what += children.size() == 1 ? "the child element " : "the child elements ";
    bool first = true;
    for (const std::string &name : children) {
      what += (first ? "" : ", ") + name;
      first = false;
    }
  }
  return what;
}

// Why boxdump --xml could not write value back, or null.  Invalid UTF-8
// is the file's problem, said once.
const char *FindUnexportable(const char *value, size_t length) {
  if (value == nullptr ||
      std::all_of(value, value + length, [](char c) { return c >= 0x20 && c < 0x7F; }))
    return nullptr;
  const char *why = zdtm::XmlCannotCarry(std::string_view(value, length));
  return why != nullptr && std::strcmp(why, "not valid UTF-8") != 0 ? why : nullptr;
}

// Walks the records as the import does and checks each; returns how many
// there are.
long CheckRecords(const Input &data, mxml_node_t *templ) {
  const char *record_name = mxmlGetElement(templ);
  struct Missing {
    long count = 0;
    long first_record = 0;
  };
  std::map<std::string, Missing> missing;
  std::vector<std::string> missing_order;
  long number = 0;
  for (mxml_node_t *record = FindNextRecord(data.tree, data.tree, record_name); record != nullptr;
       record = FindNextRecord(data.tree, record, record_name)) {
    ++number;
    // Made only for a record with something to report.
    std::string where_text;
    auto where = [&]() -> const std::string & {
      if (where_text.empty())
        where_text = FormatPlace(data, record) + ": record " + std::to_string(number);
      return where_text;
    };
    int count = mxmlElementGetAttrCount(record);
    for (int i = 0; i < count; ++i) {
      const char *name = nullptr;
      const char *value = mxmlElementGetAttrByIndex(record, i, &name);
      if (name == nullptr) continue;
      if (FindTemplateField(templ, name) == nullptr) {
        AddProblem(where(), std::string("attribute ") + name +
                                " is not in the map: its value would not be stored");
        Missing &tally = missing[name];
        if (tally.count++ == 0) {
          tally.first_record = number;
          missing_order.push_back(name);
        }
        continue;
      }
      size_t length = value != nullptr ? std::strlen(value) : 0;
      if (length > zdtm_reader_longest_value())
        AddProblem(where(), std::string("the value of ") + name + " has " +
                                FormatCount(static_cast<long>(length), "byte") +
                                ", more than a card field holds (" +
                                std::to_string(zdtm_reader_longest_value()) +
                                "): it would not be stored");
      if (value != nullptr && std::memchr(value, '\r', length) != nullptr)
        AddWarning(where(), std::string("the value of ") + name +
                                " holds a CR byte: the card would hold it too");
      if (const char *why = FindUnexportable(value, length))
        AddWarning(where(), std::string("the value of ") + name + " holds " + why +
                                ": boxdump --xml cannot write it back");
    }
    std::string ignored = DescribeIgnoredContent(record, record_name);
    if (!ignored.empty()) AddWarning(where(), "holds " + ignored + ", which the import ignores");
  }
  for (const std::string &name : missing_order)
    ReportLines.push_back(data.path + ": attribute " + name + ", not in the map, in " +
                          FormatCount(missing[name].count, "record") + " (first: record " +
                          std::to_string(missing[name].first_record) + ")");
  return number;
}

// No record: names elements that differ from the template's name only in
// letter case.
void ReportNoRecord(const Input &data, mxml_node_t *templ) {
  const char *record_name = mxmlGetElement(templ);
  std::set<std::string> near;
  for (mxml_node_t *node =
           mxmlFindElement(data.tree, data.tree, nullptr, nullptr, nullptr, MXML_DESCEND);
       node != nullptr;
       node = mxmlFindElement(node, data.tree, nullptr, nullptr, nullptr, MXML_DESCEND)) {
    const char *name = mxmlGetElement(node);
    if (strcasecmp(name, record_name) == 0 && std::strcmp(name, record_name) != 0)
      near.insert(name);
  }
  std::string text =
      std::string("no record: no element is named ") + record_name + ", so no card would be made";
  for (const std::string &name : near)
    text += "; the file has " + name + " elements (names differ in letter case)";
  AddProblem(data.path, text);
}

// Checks the box probe found for an import of records; returns the header
// line that describes it.
std::string CheckBox(const std::string &path, const zdtm_probe &probe, long records) {
  std::string header = "box: " + path + ": ";
  // A file that is no stand-in box may be the box of a device's own
  // library, which alone can say whether it takes the cards.
  if (std::strcmp(probe.reason, "not a box") == 0) {
    AddWarning(path, "not a stand-in box: the device's card-box library decides");
    return header + "not a stand-in box";
  }
  if (!probe.writable) {
    AddProblem(path, std::string("the box cannot be opened for writing: ") + probe.reason);
    return header + "cannot be opened for writing";
  }
  if (probe.free_numbers < static_cast<unsigned long>(records))
    AddProblem(path, "the box has " + FormatCount(probe.free_numbers, "free card number") +
                         " for " + FormatCount(records, "record"));
  return header + (probe.exists ? "" : "new, ") +
         FormatCount(probe.free_numbers, "free card number");
}

int Check(const std::string &data_path, const char *box_path) {
  SetLoadComplaintCallback(GatherComplaint);
  zdtm::PrepareLibxml2();
  // The process ends when the report is out: the trees and tables are left
  // to its exit, which frees them at once instead of node by node.
  static Input *const inputs = new Input[2];
  Input &data = inputs[0];
  Input &map = inputs[1];
  // The box is opened and its log replayed beside the reading of the data:
  // the probe reads the box only, and takes nothing from the data.
  zdtm_probe probe{};
  zdtm::reader::Box box;  // the box read, when it is there and writable
  std::thread prober;
  bool probed = box_path == nullptr;
  if (!probed) {
    try {
      prober = std::thread([&probe, &box, &probed, box_path] {
        try {
          zdtm_reader *read = nullptr;
          zdtm_reader_probe(box_path, &probe, &read);
          box = zdtm::reader::Box(read);
          probed = true;
        } catch (...) {
        }
      });
    } catch (const std::system_error &) {
    }
  }
  LoadInput(data_path, &data);
  LoadInput(MakeMapPath(data_path), &map);
  bool data_ok = CheckInput(data, "data file");
  bool map_ok = CheckInput(map, "map file");
  if (map.open_error == ENOENT) {
    std::string hint = ExplainMissingMap(data_path);
    if (!hint.empty()) ReportLines.push_back(map.path + ": " + hint);
  }

  mxml_node_t *templ = nullptr;
  if (map_ok) {
    templ = FindTemplate(map.tree);
    if (templ == nullptr)
      AddProblem(map.path, "no element has an attribute: the map has no template");
    else
      CheckTemplate(map, templ);
  }
  long records = 0;
  if (data_ok && templ != nullptr) {
    records = CheckRecords(data, templ);
    if (records == 0) ReportNoRecord(data, templ);
  }
  std::string box_header;
  if (prober.joinable()) prober.join();
  // No thread could be had, or the probe ran out of memory there: here.
  if (!probed) {
    zdtm_reader *read = nullptr;
    zdtm_reader_probe(box_path, &probe, &read);
    box = zdtm::reader::Box(read);
  }
  if (box_path != nullptr) box_header = CheckBox(box_path, probe, records);
  if (box && records > 0) {
    DuplicateCards found = FindDuplicateCards(box, data.tree, templ);
    if (found.count > 0)
      AddWarning(box_path, DescribeDuplicateCards(found, FormatPlace(data, found.first), box_path));
    box = zdtm::reader::Box();
  }

  PrintLine("map: " + map.path);
  if (templ != nullptr) {
    std::string fields;
    for (const TemplateField &field : ReadTemplate(templ))
      fields += (fields.empty() ? "" : ", ") + field.name + " " +
                zdtm::EscapeTag(std::string(field.tag, 4));
    PrintLine(std::string("template: ") + mxmlGetElement(templ) + " (" + fields + ")");
  } else {
    PrintLine("template: none");
  }
  PrintLine("records: " + std::to_string(records));
  if (!box_header.empty()) PrintLine(box_header);
  for (const std::string &line : ReportLines) PrintLine(line);
  std::string summary =
      FormatCount(records, "record") + ", " + FormatCount(ProblemCount, "problem");
  if (WarningCount > 0) summary += ", " + FormatCount(WarningCount, "warning");
  PrintLine(summary);
  return ProblemCount == 0 ? 0 : 1;
}

// boxcheck --draft-map: a map for the data file on standard output.
int WriteDraftMap(const char *data_path, const char *element) {
  int open_error = 0;
  mxml_node_t *tree = LoadTree(data_path, &open_error);
  std::string map, error;
  if (open_error != 0)
    error = std::strerror(open_error);
  else if (tree == nullptr)
    error = "holds no XML tree Mini-XML reads";
  bool drafted = error.empty() && DraftMap(tree, data_path, element, &map, &error);
  mxmlDelete(tree);
  if (!drafted) {
    std::fprintf(stderr, "boxcheck: %s: %s\n", MakeSafeToShow(data_path).c_str(),
                 MakeSafeToShow(error).c_str());
    return 1;
  }
  WriteOutput(map);
  return 0;
}

}  // namespace

int Main(int argc, char **argv) {
  // Before the box is opened: see CheckOutputOpen.
  CheckOutputOpen();
  enum { kVersion = kFirstLongOnly, kDraftMap };
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {"draft-map", no_argument, nullptr, kDraftMap},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  bool help = false, version = false, draft_map = false;
  for (int code; (code = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    if (code == 'h') {
      help = true;
    } else if (code == kVersion) {
      version = true;
    } else if (code == kDraftMap) {
      draft_map = true;
    } else {
      std::fprintf(stderr, "boxcheck: %s\n", DescribeBadOption(code, argv).c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (help) {
    // The text is boxcheck's own: nothing in it needs showing safely.
    WriteOutput(std::string(kUsage) + kOptions);
    return FinishOutput(0);
  }
  if (version) {
    PrintLine("boxcheck " BOXFILL_VERSION);
    return FinishOutput(0);
  }
  const int operands = argc - optind;
  if (operands != 1 && operands != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char *second = operands == 2 ? argv[optind + 1] : nullptr;
  if (draft_map) return FinishOutput(WriteDraftMap(argv[optind], second));
  return FinishOutput(Check(argv[optind], second));
}

// What nothing above caught ends the run with a message and status 1,
// never an abort.
int main(int argc, char **argv) { return RunCatchingExceptions("boxcheck", Main, argc, argv); }
