// The inputs of an import as boxcheck reads them (see check_input.h).

#include "check_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace boxtools {

namespace {

// Mini-XML's complaints while a file loads, gathered instead of printed.
CheckedFile *Loading = nullptr;
void GatherComplaint(const char *message) {
  if (Loading == nullptr) return;
  Loading->complaints.push_back(message);
  Loading->complaint_offsets.push_back(FindLoadOffset());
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

// Reads path with load, as the converter does, keeping the file's bytes to
// count lines in.  A second thread reads the bytes and has libxml2 judge
// them while Mini-XML reads the file: the two readings share nothing.
template <typename Load>
void ReadInput(const std::string &path, CheckedFile *input, const Load &load) {
  input->path = path;
  std::thread judge;
  bool judged = false;
  try {
    judge = std::thread([input, &judged] {
      try {
        input->whole = ReadBytes(input->path, &input->bytes);
        if (!input->bytes.empty()) input->verdict = boxtools::JudgeWellFormed(input->bytes);
        judged = true;
      } catch (...) {
      }
    });
  } catch (const std::system_error &) {
  }
  SetLoadComplaintCallback(GatherComplaint);
  Loading = input;
  load();
  Loading = nullptr;
  if (judge.joinable()) judge.join();
  if (input->open_error != 0) {
    input->bytes.clear();
    return;
  }
  // No thread could be had, or it ran out of memory: here instead.
  if (!judged) {
    input->bytes.clear();
    input->whole = ReadBytes(path, &input->bytes);
    if (!input->bytes.empty()) input->verdict = boxtools::JudgeWellFormed(input->bytes);
  }
}

// The line (from 1) of the byte at offset.
long FindLine(const CheckedFile &input, size_t offset) {
  if (!input.lines_known) {
    input.lines_known = true;
    if (input.whole)
      for (size_t at = input.bytes.find('\n'); at != std::string::npos;
           at = input.bytes.find('\n', at + 1))
        input.newlines.push_back(at);
  }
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

// The line where the start tag of an element called name begins, or 0 when
// it is not known for certain: the tag must end at end, where Mini-XML's
// read stood after it, and begin with '<' and the element's name after
// start, the end of the start tag before it, and read from there as one
// start tag.
long FindStartTagLine(const CheckedFile &input, const char *name, long end, size_t start) {
  const std::string &bytes = input.bytes;
  if (end <= 0 || static_cast<size_t>(end) > bytes.size() || bytes[end - 1] != '>') return 0;
  std::string opening = std::string("<") + name;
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
std::string PlaceComplaint(const CheckedFile &input, size_t i) {
  long offset = input.complaint_offsets[i];
  if (offset <= 0 || input.bytes.empty() || static_cast<size_t>(offset) > input.bytes.size())
    return input.path;
  return input.path + ":" + std::to_string(FindLine(input, static_cast<size_t>(offset - 1)));
}

// Mini-XML's complaint without its " on line N", a count of its own that
// strays from the file's lines, where the true line is known.
std::string DropLineCount(const CheckedFile &input, const std::string &complaint) {
  if (input.bytes.empty()) return complaint;
  size_t at = complaint.find(" on line ");
  if (at == std::string::npos) return complaint;
  size_t end = at + 9;
  while (end < complaint.size() && complaint[end] >= '0' && complaint[end] <= '9') ++end;
  if (end == at + 9) return complaint;
  return complaint.substr(0, at) + complaint.substr(end);
}

}  // namespace

void LoadMapFile(const std::string &path, CheckedFile *input) {
  ReadInput(path, input, [input] {
    input->tree = LoadTree(input->path.c_str(), &input->open_error, &input->ends, &input->fault);
  });
  input->read = input->tree != nullptr;
  for (const auto &entry : input->ends) input->sorted_ends.push_back(entry.second);
  std::sort(input->sorted_ends.begin(), input->sorted_ends.end());
}

void LoadDataFile(const std::string &path, CheckedFile *input) {
  ReadInput(path, input, [input] {
    input->read = LoadDataElements(input->path.c_str(), &input->open_error, &input->elements,
                                   &input->fault, &input->notes);
  });
}

std::string PlaceMapElement(const CheckedFile &map, mxml_node_t *element) {
  auto found = map.ends.find(element);
  long line = 0;
  if (found != map.ends.end()) {
    long end = found->second;
    auto next = std::lower_bound(map.sorted_ends.begin(), map.sorted_ends.end(), end);
    size_t start = next == map.sorted_ends.begin() ? 0 : static_cast<size_t>(*(next - 1));
    line = FindStartTagLine(map, mxmlGetElement(element), end, start);
  }
  return line > 0 ? map.path + ":" + std::to_string(line) : map.path;
}

long FindDataElementLine(const CheckedFile &data, size_t index) {
  if (index >= data.notes.ends.size()) return 0;
  size_t start = index == 0 ? 0 : static_cast<size_t>(data.notes.ends[index - 1]);
  return FindStartTagLine(data, data.elements.elements[index].name, data.notes.ends[index], start);
}

std::string PlaceDataElement(const CheckedFile &data, size_t index) {
  long line = FindDataElementLine(data, index);
  return line > 0 ? data.path + ":" + std::to_string(line) : data.path;
}

bool CheckFile(CheckReport *report, const CheckedFile &input, const char *what) {
  if (input.open_error != 0) {
    report->AddProblem(
        "files that cannot be opened", input.path,
        std::string("the ") + what + " cannot be opened: " + std::strerror(input.open_error));
    return false;
  }
  // The converter's own line for a file it refuses, but for UTF-16 without
  // a byte order mark, which this explains better.
  const char *utf16 = GuessUTF16(input.bytes);
  if (utf16 != nullptr) {
    report->AddProblem("files refused", input.path,
                       std::string("holds zero bytes, as UTF-16 text without a byte order "
                                   "mark does: Mini-XML reads UTF-8; convert the file, "
                                   "for example with iconv -f ") +
                           utf16 + " -t UTF-8");
  } else if (input.fault.kind != LoadFault::kNone) {
    report->AddProblemLine("files refused", input.path, DescribeLoadFault(input.path, input.fault));
  }
  if (input.fault.kind != LoadFault::kNone) {
    for (const std::string &complaint : input.complaints)
      report->AddProblem("Mini-XML complaints", input.path, "Mini-XML complains: " + complaint);
    return false;
  }
  if (!input.read && input.complaints.empty())
    report->AddProblem("files refused", input.path,
                       std::string("the ") + what + " holds no XML tree");
  // The import would print these on standard error.
  for (size_t i = 0; i < input.complaints.size(); ++i)
    report->AddProblem("Mini-XML complaints", PlaceComplaint(input, i),
                       (input.read ? "Mini-XML complains: " : "does not parse: ") +
                           DropLineCount(input, input.complaints[i]));
  if (utf16 == nullptr && !input.bytes.empty())
    for (const boxtools::Remark &remark :
         boxtools::RemarkOnReading(input.bytes, input.read, input.verdict)) {
      std::string where = input.path + (remark.line > 0 ? ":" + std::to_string(remark.line) : "");
      if (remark.warning)
        report->AddWarning("what other XML readers see", where, remark.text);
      else
        report->AddNote(where + ": " + remark.text);
    }
  return input.read;
}

}  // namespace boxtools
