// The records an import has not stored yet (see missing_records.h).

#include "missing_records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "map_path.h"
#include "xml_export.h"
#include "xml_input.h"

namespace boxtools {

namespace {

constexpr int kRangesShown = 5;

// The ranges of records whose match is (or is not) a card, as text:
// "records 1-3 (lines 3-5), record 7 (line 9)"; at most kRangesShown of
// them unless all, then a count of the rest.
std::string DescribeRanges(const CheckedFile &data, const std::vector<RecordMatch> &matches,
                           bool in_box, bool all) {
  std::string text;
  long ranges = 0;
  for (size_t i = 0; i < matches.size();) {
    if ((matches[i].card >= 0) != in_box) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end + 1 < matches.size() && (matches[end + 1].card >= 0) == in_box) ++end;
    // Lines are not looked up for ranges that are not shown, but those ranges are still counted
    // for the remainder: of 7 ranges, 5 are listed and 2 named as more.
    if (all || ranges < kRangesShown) {
      long first_line = FindDataElementLine(data, matches[i].element);
      long last_line = FindDataElementLine(data, matches[end].element);
      std::string range = i == end
                              ? "record " + std::to_string(i + 1)
                              : "records " + std::to_string(i + 1) + "-" + std::to_string(end + 1);
      if (first_line > 0 && last_line > 0)
        range += first_line == last_line ? " (line " + std::to_string(first_line) + ")"
                                         : " (lines " + std::to_string(first_line) + "-" +
                                               std::to_string(last_line) + ")";
      text += (text.empty() ? "" : ", ") + range;
    }
    ++ranges;
    i = end + 1;
  }
  if (!all && ranges > kRangesShown)
    text += ", and " + FormatCount(ranges - kRangesShown, "range") + " more (--all shows them)";
  return text;
}

// A file written whole or not at all: a file of its own beside path,
// renamed to path once every byte is written and synced.
class FileInPlace {
 public:
  explicit FileInPlace(std::string path) : path_(std::move(path)) {}
  // Removes the temporary file unless Finish renamed it, so a caller may return early and leave
  // path as it was.
  ~FileInPlace() {
    if (file_ != nullptr) std::fclose(file_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }

  bool Open(std::string *error) {
    size_t slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // The temporary file lies in path's own directory because rename cannot move a file between
    // file systems; out/new.xml is written as out/.new.xml. followed by six characters that
    // mkstemp chooses.
    std::string temp = dir + "." + name + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) return Fail(error);
    // Set before the steps that can still fail, so that the destructor removes the file from here
    // on.
    temp_ = temp;
    // The mode a new file would have: mkstemp's is the owner's alone.
    mode_t mask = umask(0);
    // umask can be read only by setting it, so the old mask goes straight back; a mask of 022
    // makes the mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
      close(fd);
      return Fail(error);
    }
    return true;
  }
  bool Write(const std::string &text, std::string *error) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return Fail(error);
    return true;
  }
  bool Finish(std::string *error) {
    // Synced before the rename, so that after a crash path does not name a file whose bytes never
    // reached the disk; fflush comes first because fsync covers only what has left the stdio
    // buffer.
    if (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0) return Fail(error);
    FILE *file = file_;
    // Cleared before fclose, which ends the stream even when it fails, so that the destructor does
    // not close it a second time.
    file_ = nullptr;
    if (std::fclose(file) != 0) return Fail(error);
    if (rename(temp_.c_str(), path_.c_str()) != 0) return Fail(error);
    temp_.clear();
    return true;
  }

 private:
  // Words the error from errno as the failed call left it; EIO stands in when errno is 0.
  bool Fail(std::string *error) {
    *error = path_ + ": " + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }

  std::string path_;
  std::string temp_;
  FILE *file_ = nullptr;
};

// Appends to bytes, so the caller passes an empty string; after a read error it holds the part
// read so far.
bool ReadWhole(const std::string &path, std::string *bytes) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes->append(buffer, n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// Compares device and inode, so two spellings of a path, or a link to the file, count as the same;
// false when either does not exist, as for an output not yet written.
bool SameFile(const std::string &a, const std::string &b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Appends one element as Mini-XML saves it, on a line of its own.
void AppendElement(const DataElement &element, std::string *out) {
  *out += "  <";
  *out += element.name;
  for (int i = 0; i < element.attribute_count; ++i) {
    *out += ' ';
    *out += GetDataAttributeName(&element, i);
    *out += "=\"";
    std::string_view value(GetDataAttributeValue(&element, i),
                           GetDataAttributeValueLength(&element, i));
    boxtools::AppendAttrValue(value, 0, value.size(), value.size() * 8 + 8, out);
    *out += '"';
  }
  *out += " />\n";
}

}  // namespace

void ReportRecordsInBox(CheckReport *report, const CheckedFile &data,
                        const std::vector<RecordMatch> &matches, const std::string &box_path,
                        bool all) {
  long in_box = 0;
  for (const RecordMatch &match : matches) in_box += match.card >= 0 ? 1 : 0;
  const long records = static_cast<long>(matches.size());
  // With none or all of the records in the box, one of the two lists would be empty, so nothing is
  // reported; a file without records ends here too.
  if (in_box == 0 || in_box == records) return;
  report->AddNote(box_path + ": " + std::to_string(in_box) + " of " +
                  FormatCount(records, "record") +
                  " in the box: " + DescribeRanges(data, matches, true, all));
  report->AddNote(box_path + ": " + std::to_string(records - in_box) +
                  " not in the box: " + DescribeRanges(data, matches, false, all) +
                  "; boxcheck --missing OUT.xml " + QuoteForShell(data.path) + " " +
                  QuoteForShell(box_path) + " writes them to a data file of their own");
}

// Makes its checks on the names and the map first, then writes the records to a temporary file,
// puts a map copy in place if one is needed and renames the data file last, so that the new data
// file does not appear before its map. On false, error says why and out_path is as it was.
bool WriteMissingRecords(const CheckedFile &data, const CheckedFile &map,
                         const std::vector<RecordMatch> &matches, const std::string &out_path,
                         MissingFiles *written, std::string *error) {
  written->records = 0;
  written->map_path = MakeMapPath(out_path);
  written->map_written = false;
  if (SameFile(out_path, data.path) || SameFile(out_path, map.path)) {
    *error = out_path + ": the data file or its map: choose another name";
    return false;
  }
  if (!map.whole) {
    *error = map.path + ": not a regular file, so it cannot be copied";
    return false;
  }
  // The map beside the new data file: the data's own map, or a copy of it.
  bool map_there = SameFile(written->map_path, map.path);
  // A file already at that path is accepted only when its bytes equal those of map, and it is then
  // left as it is.
  if (!map_there && access(written->map_path.c_str(), F_OK) == 0) {
    std::string there;
    if (!ReadWhole(written->map_path, &there) || there != map.bytes) {
      *error = written->map_path + ": a file that is not " + map.path +
               " is there, where boxfill would look for the map of " + out_path +
               ": choose another name, or remove it";
      return false;
    }
    map_there = true;
  }
  FileInPlace out(out_path);
  if (!out.Open(error)) return false;
  // The data root's name and namespace declarations, unless the root is a
  // record itself.
  const auto &elements = data.elements.elements;
  // The root's name is compared with this by address, so elements of one name must share one
  // stored string; with no matches the literal "" differs from any stored name, and the root's own
  // name is used.
  const char *record_name = matches.empty() ? "" : elements[matches[0].element].name;
  std::string root = "records";
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (!elements.empty() && elements[0].name != record_name) {
    root = elements[0].name;
    text += "<" + root;
    for (int i = 0; i < elements[0].attribute_count; ++i) {
      const char *name = GetDataAttributeName(&elements[0], i);
      if (!boxtools::IsNamespaceDeclaration(name)) continue;
      text += std::string(" ") + name + "=\"";
      std::string_view value(GetDataAttributeValue(&elements[0], i),
                             GetDataAttributeValueLength(&elements[0], i));
      boxtools::AppendAttrValue(value, 0, value.size(), value.size() * 8 + 8, &text);
      text += '"';
    }
    text += ">\n";
  } else {
    // Here the text is compared, not the address: if the records are themselves called records, a
    // root of that name would be taken for one of them, so it becomes data.
    if (root == record_name) root = "data";
    text += "<" + root + ">\n";
  }
  for (const RecordMatch &match : matches) {
    if (match.card >= 0) continue;
    AppendElement(elements[match.element], &text);
    ++written->records;
    // Handed on at 65536 bytes, so that the text held does not grow with the number of records.
    if (text.size() >= (1 << 16)) {
      if (!out.Write(text, error)) return false;
      text.clear();
    }
  }
  text += "</" + root + ">\n";
  if (!out.Write(text, error)) return false;
  if (map_there) return out.Finish(error);
  FileInPlace map_copy(written->map_path);
  if (!map_copy.Open(error) || !map_copy.Write(map.bytes, error) || !map_copy.Finish(error))
    return false;
  written->map_written = true;
  if (out.Finish(error)) return true;
  // Removes only a copy made by this call: where the map was there already, the function has
  // returned above.
  unlink(written->map_path.c_str());
  written->map_written = false;
  return false;
}

}  // namespace boxtools
