// boxcheck: a dry run of an import.  Reads the data file and its map as
// boxfill does, through the converter's own functions, writes nothing, and
// says whether the import would store every record with every field and
// print nothing.
//
//   boxcheck [--all | -q] DATA.xml [BOX]
//   boxcheck --missing OUT.xml DATA.xml BOX
//   boxcheck --draft-map DATA.xml [ELEMENT]
//   boxcheck --help | --version
//
// Standard output: the map path, the template with its tags, the number of
// records and, given a box, its free card numbers; one line per problem or
// warning ("warning: " first), each beginning with the path of the file it
// lies in, and for a record its line and record number
// ("list.xml:15: record 12: ..."), at most five of a kind unless --all is
// given, then a line with the count of the rest; then a summary line that
// counts them by kind, which -q prints alone.  Given a box that holds some
// of the records, which records are in it and which not.  --missing writes
// those that are not to a data file of their own, with its map, and
// prints the import to run.
// Exit status 0: the import would go through cleanly; 1: it would not, or
// the report could not be written; 2: usage.

#include <getopt.h>
#include <mxml.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "check_input.h"
#include "check_records.h"
#include "check_report.h"
#include "checked_output.h"
#include "command_line.h"
#include "draft_map.h"
#include "dump_format.h"
#include "duplicate_cards.h"
#include "map_hint.h"
#include "map_path.h"
#include "missing_records.h"
#include "second_opinion.h"
#include "template_table.h"
#include "xml_export.h"
#include "zdtm_reader.h"

namespace boxtools {
namespace {

const char kUsage[] =
    "usage: boxcheck [--all | -q] DATA.xml [BOX]\n"
    "       boxcheck --missing OUT.xml DATA.xml BOX\n"
    "       boxcheck --draft-map DATA.xml [ELEMENT]\n";
const char kAbout[] =
    "Checks that boxfill would store every record of DATA.xml, with every field,\n"
    "in BOX if given, and print nothing; writes nothing.\n"
    "  --all        every problem and warning, not the first five of each kind\n"
    "  -q, --quiet  only the summary line\n"
    "  --missing OUT.xml  write the records BOX lacks to OUT.xml, and its map\n"
    "               beside it, for an import that stopped part-way\n"
    "  --draft-map  write a map for DATA.xml on standard output instead: the\n"
    "               element whose instances repeat with the most attributes,\n"
    "               or ELEMENT; the path boxfill looks for it at on standard error\n";
const CommandWords kWords = {"boxcheck", kUsage, kAbout};

void PrintLine(const std::string &text) { WriteOutput(MakeSafeToShow(text) + "\n"); }

// Closes standard output: a report that did not all reach it is status 1,
// whatever status was.
int FinishOutput(int status) { return CloseOutput("boxcheck") ? status : 1; }

// Checks the box probe found for an import of records; returns the header
// line that describes it.
std::string CheckBox(CheckReport *report, const std::string &path, const zdtm_probe &probe,
                     long records) {
  std::string header = "box: " + path + ": ";
  // A file that is no stand-in box may be the box of a device's own
  // library, which alone can say whether it takes the cards.
  if (std::strcmp(probe.reason, "not a box") == 0) {
    report->AddWarning("boxes of another library", path,
                       "not a stand-in box: the device's card-box library decides");
    return header + "not a stand-in box";
  }
  if (!probe.writable) {
    report->AddProblem("boxes that cannot be written", path,
                       std::string("the box cannot be opened for writing: ") + probe.reason);
    return header + "cannot be opened for writing";
  }
  if (probe.free_numbers < static_cast<unsigned long>(records))
    report->AddProblem("boxes too full", path,
                       "the box has " + FormatCount(probe.free_numbers, "free card number") +
                           " for " + FormatCount(records, "record"));
  return header + (probe.exists ? "" : "new, ") +
         FormatCount(probe.free_numbers, "free card number");
}

// The box as the import would find it, read on a thread of its own beside
// the reading of the data: the probe, the index of its cards, and then,
// once the data is read, the records matched with its cards, while the
// main thread checks them.  It takes nothing else from the data.
struct BoxReading {
  zdtm_probe probe{};
  zdtm::reader::Box box;  // the box read, when it is there and writable
  CardIndex index;
  bool read = false;
  // What the data offers to match, once it is read.
  std::mutex mutex;
  std::condition_variable offered;
  bool ready = false;
  const DataElements *data = nullptr;  // null for no records
  FieldsByName fields;
  std::string record_name;
  std::vector<RecordMatch> matches;
  bool matched = false;
  bool told = false;  // matches says which records the box holds

  void Read(const char *path) {
    zdtm_reader *opened = nullptr;
    zdtm_reader_probe(path, &probe, &opened);
    box = zdtm::reader::Box(opened);
    if (box) index = IndexCards(box);
    read = true;
  }
  void Offer(const DataElements *records, FieldsByName record_fields, const char *name) {
    std::lock_guard<std::mutex> lock(mutex);
    data = records;
    fields = std::move(record_fields);
    record_name = name != nullptr ? name : "";
    ready = true;
    offered.notify_all();
  }
  void Match() {
    {
      std::unique_lock<std::mutex> lock(mutex);
      offered.wait(lock, [this] { return ready; });
    }
    if (data != nullptr && box) {
      matches = MatchRecords(box, index, *data, fields, record_name.c_str());
      told = true;
    } else if (data != nullptr && probe.writable && !probe.exists) {
      // No box yet: the import would make it, and it holds no record.
      const char *stored_name = FindDataName(*data, record_name.c_str());
      for (size_t i = FindNextDataRecord(*data, 0, stored_name); i < data->elements.size();
           i = FindNextDataRecord(*data, i + 1, stored_name))
        matches.push_back({i, -1});
      told = true;
    }
    matched = true;
  }
};

// Writes the records the box lacks, for --missing, and says what to run.
int WriteMissing(const CheckedFile &data, const CheckedFile &map, const std::string &box_path,
                 const std::vector<RecordMatch> &matches, const std::string &out_path) {
  if (std::all_of(matches.begin(), matches.end(),
                  [](const RecordMatch &m) { return m.card >= 0; })) {
    PrintLine("every record of " + data.path + " is in " + box_path + ": nothing to store");
    return 0;
  }
  MissingFiles written;
  std::string error;
  if (!WriteMissingRecords(data, map, matches, out_path, &written, &error)) {
    std::fprintf(stderr, "boxcheck: %s\n", MakeSafeToShow(error).c_str());
    return 1;
  }
  PrintLine(FormatCount(written.records, "record") + " of " + data.path + " not in " + box_path +
            ": written to " + out_path + ", and its map " +
            (written.map_written ? "to " : "found at ") + written.map_path +
            "; to store them, run:");
  PrintLine("boxfill " + std::string(!out_path.empty() && out_path[0] == '-' ? "-- " : "") +
            QuoteForShell(out_path) + " " + QuoteForShell(box_path));
  return 0;
}

int Check(const std::string &data_path, const char *box_path, CheckReport::Detail detail,
          const char *missing_out) {
  boxtools::PrepareLibxml2();
  CheckReport report;
  // The process ends when the report is out: the inputs are left to its
  // exit, which frees them at once instead of piece by piece.
  static CheckedFile *const inputs = new CheckedFile[2];
  CheckedFile &data = inputs[0];
  CheckedFile &map = inputs[1];
  static BoxReading *const box = new BoxReading;
  std::thread reader;
  if (box_path != nullptr) {
    try {
      reader = std::thread([box_path] {
        try {
          box->Read(box_path);
          box->Match();
        } catch (...) {
        }
      });
    } catch (const std::system_error &) {
    }
  }
  LoadDataFile(data_path, &data);
  LoadMapFile(MakeMapPath(data_path), &map);
  bool data_ok = CheckFile(&report, data, "data file");
  bool map_ok = CheckFile(&report, map, "map file");
  if (map.open_error == ENOENT) {
    std::string hint = ExplainMissingMap(data_path);
    if (!hint.empty()) report.AddNote(map.path + ": " + hint);
  }

  mxml_node_t *templ = nullptr;
  if (map_ok) {
    templ = FindTemplate(map.tree);
    if (templ == nullptr)
      report.AddProblem("maps without a template", map.path,
                        "no element has an attribute: the map has no template");
    else
      CheckTemplate(&report, map, templ);
  }
  long records = 0;
  if (data_ok && templ != nullptr) {
    FieldsByName fields = LookUpFields(data.elements, templ);
    box->Offer(&data.elements, fields, mxmlGetElement(templ));
    records = CheckRecords(&report, data, templ, fields);
  } else {
    box->Offer(nullptr, {}, nullptr);
  }
  std::string box_header;
  if (reader.joinable()) reader.join();
  // No thread could be had, or the reading ran out of memory there: here.
  if (box_path != nullptr) {
    if (!box->read) box->Read(box_path);
    if (!box->matched) box->Match();
    box_header = CheckBox(&report, box_path, box->probe, records);
  }
  if (box->told && records > 0)
    ReportRecordsInBox(&report, data, box->matches, box_path, detail == CheckReport::kAll);
  // --missing: the records can be told apart only with the data, its
  // template and the box all read.
  if (missing_out != nullptr && box->told && records > 0)
    return WriteMissing(data, map, box_path, box->matches, missing_out);
  if (missing_out != nullptr && box->told && data_ok && templ != nullptr) {
    PrintLine("every record of " + data.path + " is in " + box_path + ": nothing to store");
    return 0;
  }
  DuplicateCards found = SumDuplicateCards(box->matches);
  if (found.count > 0)
    report.AddWarning("cards the box holds already", box_path,
                      DescribeDuplicateCards(found, PlaceDataElement(data, found.first), box_path));

  if (detail != CheckReport::kQuiet) {
    PrintLine("map: " + map.path);
    if (templ != nullptr) {
      std::string fields;
      for (const TemplateField &field : ReadTemplate(templ))
        if (!boxtools::IsNamespaceDeclaration(field.name))
          fields += (fields.empty() ? "" : ", ") + field.name + " " +
                    boxtools::EscapeTag(std::string(field.tag, 4));
      PrintLine(std::string("template: ") + mxmlGetElement(templ) + " (" + fields + ")");
    } else {
      PrintLine("template: none");
    }
    PrintLine("records: " + std::to_string(records));
    if (!box_header.empty()) PrintLine(box_header);
  }
  for (const std::string &line : report.Lines(detail)) PrintLine(line);
  PrintLine(report.Summary(records));
  if (missing_out != nullptr) {
    std::fprintf(stderr, "boxcheck: %s: which records the box lacks cannot be told: see above\n",
                 MakeSafeToShow(missing_out).c_str());
    return 1;
  }
  return report.problems() == 0 ? 0 : 1;
}

// boxcheck --draft-map: a map for the data file on standard output, and
// on standard error the path to save it at.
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
  std::fprintf(stderr, "boxcheck: save the map as %s: boxfill looks for the map of %s there\n",
               MakeSafeToShow(MakeMapPath(data_path)).c_str(), MakeSafeToShow(data_path).c_str());
  return 0;
}

}  // namespace

int Main(int argc, char **argv) {
  // Before the box is opened: see GuardStandardStreams.
  if (!GuardStandardStreams()) return 1;
  enum { kDraftMap = kFirstOwnOption, kAll, kMissing };
  static const option kLongOptions[] = {
      {"draft-map", no_argument, nullptr, kDraftMap},
      {"all", no_argument, nullptr, kAll},
      {"missing", required_argument, nullptr, kMissing},
      {"quiet", no_argument, nullptr, 'q'},
      {nullptr, 0, nullptr, 0},
  };
  bool draft_map = false, all = false, quiet = false;
  const char *missing = nullptr;  // --missing's OUT.xml
  auto take = [&](int code, const char *argument) -> std::string {
    if (code == kDraftMap) draft_map = true;
    if (code == kMissing) missing = argument;
    if (code == kAll) all = true;
    if (code == 'q') quiet = true;
    return "";
  };
  // The help text is boxcheck's own: nothing in it needs showing safely.
  switch (ReadOptions(kWords, argc, argv, "q", kLongOptions, take)) {
    case OptionsRead::kOperands:
      break;
    case OptionsRead::kWrongLine:
      return 2;
    case OptionsRead::kHelpOrVersion:
      return FinishOutput(0);
  }
  const int operands = argc - optind;
  if ((operands != 1 && operands != 2) || (all && quiet) ||
      (missing != nullptr && (operands != 2 || draft_map))) {
    return SayUsageError(kWords, all && quiet ? "--all and -q do not go together" : "");
  }
  const char *second = operands == 2 ? argv[optind + 1] : nullptr;
  if (draft_map) return FinishOutput(WriteDraftMap(argv[optind], second));
  const CheckReport::Detail detail = all     ? CheckReport::kAll
                                     : quiet ? CheckReport::kQuiet
                                             : CheckReport::kBrief;
  return FinishOutput(Check(argv[optind], second, detail, missing));
}

}  // namespace boxtools

// What nothing above caught ends the run with a message and status 1,
// never an abort.
int main(int argc, char **argv) {
  return RunCatchingExceptions("boxcheck", boxtools::Main, argc, argv);
}
