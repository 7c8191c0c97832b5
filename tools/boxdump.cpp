// boxdump: shows what a box holds, never changing it.
//
//   boxdump BOX             every card, in ascending card number:
//                             card 1
//                               NAME "John Smith"
//                               ATTR "\x00"
//   boxdump --json BOX      every card as one JSON object a line
//   boxdump --stats BOX     the box's figures, one "name: value" a line
//   boxdump --check BOX     reads every card and value; prints "ok"
//   boxdump --xml MAP BOX   the cards as a data file for the map file MAP
//   boxdump --csv MAP BOX   the cards as CSV, a column for each of MAP's names
//   boxdump --help | --version
//
// --card N (or N-M), as often as wanted, limits the dump, --json, --check,
// --xml and --csv to those cards.  Options may come after the box; "--" ends
// them.
//
// Every write to standard output is checked: output that did not reach its
// file is an error, never a success with part of the text.

#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "box_stats.h"
#include "checked_output.h"
#include "command_line.h"
#include "csv_export.h"
#include "dump_format.h"
#include "xml_export.h"
#include "zdtm_reader.h"

namespace {

const char kUsage[] =
    "usage: boxdump [--json] [--card N]... BOX\n"
    "       boxdump --xml MAP [--card N]... BOX\n"
    "       boxdump --csv MAP [--card N]... BOX\n"
    "       boxdump --check [--card N]... BOX\n"
    "       boxdump --stats BOX\n"
    "       boxdump --help | --version\n";
const char kAbout[] =
    "Shows the cards of BOX in ascending card number, never changing the box.\n"
    "  --json       one JSON object a card a line; bytes that are not UTF-8 in hex\n"
    "  --card N     only card N, or the cards N-M (decimal, or hexadecimal with\n"
    "               0x); as often as wanted\n"
    "  --xml MAP    the cards as a data file for the map file MAP\n"
    "  --csv MAP    the cards as CSV: a header row, card and MAP's attribute names,\n"
    "               then a row a card\n"
    "  --check      read every card and value; print ok\n"
    "  --stats      the box's figures, one \"name: value\" a line\n";

// At most this many lines for the fields --xml leaves out; a summary line
// with the counts follows them.
constexpr int kSkipLinesShown = 5;

zdtm::reader::Box OpenBox(const std::string &path) {
  std::string message;
  zdtm::reader::Box box = zdtm::reader::Box::Open(path, &message);
  if (!box) std::fprintf(stderr, "boxdump: %s: %s\n", path.c_str(), message.c_str());
  return box;
}

int Unreadable(const std::string &path, uint16_t card) {
  std::fprintf(stderr, "boxdump: %s: cannot read card %u\n", path.c_str(), unsigned{card});
  return 1;
}

// The cards asked for with --card, by number; empty for every card.
struct CardChoice {
  std::vector<CardRange> ranges;
  std::vector<bool> wanted;  // by card number, once ranges are known

  void Add(const CardRange &range) {
    if (wanted.empty()) wanted.assign(0x10000, false);
    ranges.push_back(range);
    for (unsigned n = range.first; n <= range.last; ++n) wanted[n] = true;
  }
  boxtools::CardFilter Filter() const {
    if (wanted.empty()) return nullptr;
    return [this](uint16_t number) { return static_cast<bool>(wanted[number]); };
  }
};

// Says which of the cards asked for the box lacks, as boxrm does: a number
// alone, or a range without any card.  False if there is any.
bool ReportMissing(const zdtm::reader::Box &box, const CardChoice &choice) {
  bool all_there = true;
  for (const CardRange &range : choice.ranges) {
    bool any = false;
    for (unsigned n = range.first; n <= range.last && !any; ++n) any = box.Has(n);
    if (any) continue;
    std::fprintf(stderr, "boxdump: %s\n", NoSuchCard(range).c_str());
    all_there = false;
  }
  return all_there;
}

int Dump(const std::string &path, boxtools::DumpStyle style, const CardChoice &choice) {
  zdtm::reader::Box box = OpenBox(path);
  if (!box) return 1;
  const bool all_there = ReportMissing(box, choice);
  uint16_t card = 0;
  boxtools::Output out(WriteOutput);
  if (boxtools::DumpCards(box, &out, &card, style, choice.Filter()) ==
      boxtools::DumpEnd::kUnreadable)
    return Unreadable(path, card);
  return all_there ? 0 : 1;
}

int Stats(const std::string &path) {
  zdtm::reader::Box box = OpenBox(path);
  if (!box) return 1;
  WriteOutput(boxtools::FormatStats(box.CountFigures()));
  return 0;
}

int Check(const std::string &path, const CardChoice &choice) {
  zdtm::reader::Box box = OpenBox(path);
  if (!box) return 1;
  const bool all_there = ReportMissing(box, choice);
  const boxtools::CardFilter wanted = choice.Filter();
  // Every record and every value read, a piece at a time.
  zdtm::reader::FieldCursor fields(box);
  std::vector<char> piece(boxtools::kPiece);
  uint16_t unreadable = 0;
  bool read = true;
  for (long n = box.NextCard(-1); n >= 0 && read; n = box.NextCard(n)) {
    unreadable = static_cast<uint16_t>(n);
    if (wanted && !wanted(unreadable)) continue;
    fields.Start(unreadable);
    zdtm::reader::Field field;
    int step;
    while ((step = fields.Next(&field)) == 1 && read) {
      for (uint32_t at = 0; at < field.length && read;) {
        long got = box.Read(field, at, piece.data(), piece.size());
        read = got > 0;
        at += static_cast<uint32_t>(got > 0 ? got : 0);
      }
    }
    read = read && step == 0;
  }
  if (!read) return Unreadable(path, unreadable);
  if (!all_there) return 1;
  WriteOutput("ok\n");
  return 0;
}

// The fields an export left out: the first few said one a line, then all
// of them counted by reason in one line.
class SkipTally {
 public:
  void Add(uint16_t card, uint32_t tag, const char *why) {
    if (count_ < kSkipLinesShown) {
      std::string shown = boxtools::EscapeTag(std::string(reinterpret_cast<const char *>(&tag), 4));
      std::fprintf(stderr, "boxdump: card %u: tag %s: %s; left out\n", unsigned{card},
                   shown.c_str(), why);
    }
    if (count_ == 0 || card != last_card_) ++cards_;
    last_card_ = card;
    ++count_;
    for (auto &reason : reasons_)
      if (reason.first == why) {
        ++reason.second;
        return;
      }
    reasons_.emplace_back(why, 1);
  }

  // The summary line, or false with nothing said if nothing was left out.
  bool Report() const {
    if (count_ == 0) return false;
    std::string counts;
    for (const auto &reason : reasons_)
      counts += (counts.empty() ? "" : "; ") + reason.first + ": " + std::to_string(reason.second);
    std::fprintf(stderr, "boxdump: %lu field%s left out, of %lu card%s (%s)\n", count_,
                 count_ == 1 ? "" : "s", cards_, cards_ == 1 ? "" : "s", counts.c_str());
    return true;
  }

 private:
  unsigned long count_ = 0;
  unsigned long cards_ = 0;
  uint16_t last_card_ = 0;
  std::vector<std::pair<std::string, unsigned long>> reasons_;  // in the order first met
};

// --xml, or with csv --csv.
int Export(const std::string &map_path, const std::string &path, const CardChoice &choice,
           bool csv) {
  boxtools::RecordMap map;
  std::string reason;
  if (!boxtools::LoadRecordMap(map_path, &map, &reason)) {
    std::fprintf(stderr, "boxdump: %s: %s\n", map_path.c_str(), reason.c_str());
    return 1;
  }
  zdtm::reader::Box box = OpenBox(path);
  if (!box) return 1;
  const bool all_there = ReportMissing(box, choice);
  SkipTally tally;
  auto skip = [&tally](uint16_t card, uint32_t tag, const char *why) { tally.Add(card, tag, why); };
  uint16_t card = 0;
  boxtools::Output out(WriteOutput);
  boxtools::DumpEnd end =
      csv ? boxtools::ExportCardsAsCsv(box, map, &out, skip, &card, choice.Filter())
          : boxtools::ExportCards(box, map, &out, skip, &card, choice.Filter());
  const bool skipped = tally.Report();
  if (end == boxtools::DumpEnd::kUnreadable) return Unreadable(path, card);
  return skipped || !all_there ? 1 : 0;
}

const CommandWords kWords = {"boxdump", kUsage, kAbout};

int Usage(const std::string &reason) { return SayUsageError(kWords, reason); }

int Run(int argc, char **argv) {
  enum Code { kJson = kFirstOwnOption, kCard, kStats, kCheck, kXml, kCsv };
  static const option kLongOptions[] = {
      {"json", no_argument, nullptr, kJson},
      {"card", required_argument, nullptr, kCard},
      {"stats", no_argument, nullptr, kStats},
      {"check", no_argument, nullptr, kCheck},
      {"xml", required_argument, nullptr, kXml},
      {"csv", required_argument, nullptr, kCsv},
      {nullptr, 0, nullptr, 0},
  };
  int form = 0;  // the one of --json, --stats, --check, --xml, --csv given, or 0
  std::string map_path;
  CardChoice choice;
  auto take = [&](int code, const char *argument) -> std::string {
    if (code == kCard) {
      CardRange range;
      if (!ParseCardRange(argument, &range)) return NotACardNumber(argument);
      choice.Add(range);
      return "";
    }
    if (form != 0 && form != code) return "only one of --json, --xml, --csv, --check and --stats";
    form = code;
    if (code == kXml || code == kCsv) map_path = argument;
    return "";
  };
  switch (ReadOptions(kWords, argc, argv, "", kLongOptions, take)) {
    case OptionsRead::kOperands:
      break;
    case OptionsRead::kWrongLine:
      return 2;
    case OptionsRead::kHelpOrVersion:
      return 0;
  }
  if (argc - optind != 1) return Usage("");
  const std::string box = argv[optind];
  if (form == kStats && !choice.ranges.empty()) return Usage("--card does not go with --stats");
  switch (form) {
    case kStats:
      return Stats(box);
    case kCheck:
      return Check(box, choice);
    case kXml:
      return Export(map_path, box, choice, false);
    case kCsv:
      return Export(map_path, box, choice, true);
    case kJson:
      return Dump(box, boxtools::DumpStyle::kJson, choice);
    default:
      return Dump(box, boxtools::DumpStyle::kText, choice);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Before the box is opened: see GuardStandardStreams.
  if (!GuardStandardStreams()) return 1;
  int status = RunCatchingExceptions("boxdump", Run, argc, argv);
  if (!CloseOutput("boxdump") && status == 0) status = 1;
  return status;
}
