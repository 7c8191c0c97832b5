// boxdump: shows what a box holds, never changing it.
//
//   boxdump BOX             every card, in ascending card number:
//                             card 1
//                               NAME "John Smith"
//                               ATTR "\x00"
//   boxdump --stats BOX     the box's figures, one "name: value" a line
//   boxdump --check BOX     reads every card and value; prints "ok"
//   boxdump --xml MAP BOX   the cards as a data file for the map file MAP
//   boxdump --help | --version
//
// Every write to standard output is checked: output that did not reach its
// file is an error, never a success with part of the text.

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "box.h"
#include "box_stats.h"
#include "checked_output.h"
#include "dump_format.h"
#include "xml_export.h"

namespace {

const char kUsage[] =
    "usage: boxdump BOX\n"
    "       boxdump --stats BOX\n"
    "       boxdump --check BOX\n"
    "       boxdump --xml MAP BOX\n"
    "       boxdump --help | --version\n";

std::unique_ptr<zdtm::Box> OpenBox(const std::string &path) {
  zdtm::OpenError error;
  std::unique_ptr<zdtm::Box> box = zdtm::Box::Open(path, zdtm::Box::kReadOnly, &error);
  if (!box) std::fprintf(stderr, "boxdump: %s: %s\n", path.c_str(), error.message.c_str());
  return box;
}

int Unreadable(const std::string &path, uint16_t card) {
  std::fprintf(stderr, "boxdump: %s: cannot read card %u\n", path.c_str(), unsigned{card});
  return 1;
}

int Dump(const std::string &path) {
  std::unique_ptr<zdtm::Box> box = OpenBox(path);
  if (!box) return 1;
  uint16_t card = 0;
  if (zdtm::DumpCards(*box, WriteOutput, &card) == zdtm::DumpEnd::kUnreadable)
    return Unreadable(path, card);
  return 0;
}

int Stats(const std::string &path) {
  std::unique_ptr<zdtm::Box> box = OpenBox(path);
  if (!box) return 1;
  WriteOutput(zdtm::FormatStats(zdtm::ComputeStats(*box)));
  return 0;
}

int Check(const std::string &path) {
  std::unique_ptr<zdtm::Box> box = OpenBox(path);
  if (!box) return 1;
  std::string value;
  zdtm::Fields fields;
  uint16_t unreadable = 0;
  bool read = box->cards().ForEachCard([&](uint16_t number) {
    unreadable = number;
    if (!box->CardFields(number, &fields)) return false;
    for (const zdtm::Field &field : fields)
      if (!box->ReadValue(field, &value)) return false;
    return true;
  });
  if (!read) return Unreadable(path, unreadable);
  WriteOutput("ok\n");
  return 0;
}

int Export(const std::string &map_path, const std::string &path) {
  zdtm::RecordMap map;
  std::string reason;
  if (!zdtm::LoadRecordMap(map_path, &map, &reason)) {
    std::fprintf(stderr, "boxdump: %s: %s\n", map_path.c_str(), reason.c_str());
    return 1;
  }
  std::unique_ptr<zdtm::Box> box = OpenBox(path);
  if (!box) return 1;
  bool skipped = false;
  auto skip = [&skipped](uint16_t card, uint32_t tag, const char *why) {
    std::string shown = zdtm::EscapeTag(std::string(reinterpret_cast<const char *>(&tag), 4));
    std::fprintf(stderr, "boxdump: card %u: tag %s: %s; left out\n", unsigned{card}, shown.c_str(),
                 why);
    skipped = true;
  };
  uint16_t card = 0;
  if (zdtm::ExportCards(*box, map, WriteOutput, skip, &card) == zdtm::DumpEnd::kUnreadable)
    return Unreadable(path, card);
  return skipped ? 1 : 0;
}

int Run(const std::vector<std::string> &args) {
  const size_t count = args.size();
  const std::string first = count > 0 ? args[0] : "";
  if (count == 1 && first == "--help") {
    WriteOutput(kUsage);
    return 0;
  }
  if (count == 1 && first == "--version") {
    WriteOutput("boxdump " BOXFILL_VERSION "\n");
    return 0;
  }
  if (count == 2 && first == "--stats") return Stats(args[1]);
  if (count == 2 && first == "--check") return Check(args[1]);
  if (count == 3 && first == "--xml") return Export(args[1], args[2]);
  if (count == 2 && first == "--") return Dump(args[1]);
  // A first argument beginning with "-" is an option ("./-x" names a box).
  if (count == 1 && (first.empty() || first[0] != '-' || first == "-")) return Dump(first);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  // Before the box is opened: see CheckOutputOpen.
  CheckOutputOpen();
  int status;
  try {
    status = Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc &) {
    std::fputs("boxdump: out of memory\n", stderr);
    status = 1;
  } catch (const std::exception &e) {  // a second line of defence
    std::fprintf(stderr, "boxdump: %s\n", e.what());
    status = 1;
  }
  if (!CloseOutput("boxdump") && status == 0) status = 1;
  return status;
}
