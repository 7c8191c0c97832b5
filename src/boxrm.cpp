// boxrm: removes cards from a box, through the card-box library's calls
// alone, so that it works unchanged with the device's own libzdtm.so.1.
//
//   boxrm BOX NUMBER...
//
// A NUMBER is a card number, decimal or hexadecimal with 0x (0xFF00, or
// 65280, is the system card an import cut short leaves behind), or a range
// N-M of them.  Nothing is printed on success.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card_box.h"
#include "checked_output.h"
#include "command_line.h"
#include "result_code.h"

namespace {

const char kUsage[] = "usage: boxrm BOX NUMBER...\n";
const char kOptions[] =
    "Removes the cards NUMBER (decimal, or hexadecimal with 0x; N-M is a range)\n"
    "from BOX; 0xFF00 is the system card an import cut short leaves behind.\n"
    "  -h, --help   print this text\n"
    "  --version    print the version\n"
    "Options may stand among the operands; -- ends them.\n";

// What a result code of the card-box library means, in words.
std::string DescribeCode(unsigned short code) {
  if (const char *words = FindCodeWords(code)) return words;
  char text[48];
  std::snprintf(text, sizeof text, "cannot be opened (code 0x%04x)", code);
  return text;
}

// Removes the cards of ranges from the box at path; returns the exit status.
int RemoveCards(const char *path, const std::vector<CardRange> &ranges) {
  // _BoxOpen makes a new empty box where no file is: none must be left
  // behind for a mistyped path.
  struct stat info;
  if (stat(path, &info) != 0) {
    int error = errno;
    std::fprintf(stderr, "boxrm: %s: %s\n", path,
                 error == ENOENT ? "no such file" : std::strerror(error));
    return 1;
  }
  int box = _BoxOpen(path);
  if (box <= 0) {
    std::fprintf(stderr, "boxrm: %s: %s\n", path, DescribeCode(ResultCode(-box)).c_str());
    return 1;
  }
  int status = 0;
  for (const CardRange &range : ranges) {
    bool removed_any = false;
    for (unsigned number = range.first; number <= range.last; ++number) {
      unsigned short code = ResultCode(_CardDelete(box, static_cast<unsigned short>(number)));
      if (code == 0) {
        removed_any = true;
      } else if (code != kNoSuchCard) {
        // The box itself refuses: nothing more can be removed.
        std::fprintf(stderr, "boxrm: %s: %s\n", path, DescribeCode(code).c_str());
        _BoxClose(box);
        return 1;
      } else if (range.first == range.last) {
        std::fprintf(stderr, "boxrm: card %u: no such card\n", number);
        status = 1;
      }
    }
    // In a range, only a range without any card is worth a line.
    if (range.first != range.last && !removed_any) {
      std::fprintf(stderr, "boxrm: cards %u-%u: no such card\n", range.first, range.last);
      status = 1;
    }
  }
  // The removals count only once the box is closed.
  unsigned short code = ResultCode(_BoxClose(box));
  if (code != 0) {
    std::fprintf(stderr, "boxrm: %s: %s\n", path, DescribeCode(code).c_str());
    return 1;
  }
  return status;
}

// Prints text on standard output; the exit status.
int PrintAndExit(const std::string &text) {
  WriteOutput(text);
  return CloseOutput("boxrm") ? 0 : 1;
}

int Usage(const std::string &reason) {
  if (!reason.empty()) std::fprintf(stderr, "boxrm: %s\n", reason.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int Main(int argc, char **argv) {
  // Before the box is opened: a device's library may open it on a closed
  // standard descriptor, where boxrm's own messages would go.
  if (!GuardStandardStreams()) return 1;
  enum { kVersion = kFirstLongOnly };
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  bool help = false, version = false;
  for (int code; (code = getopt_long(argc, argv, ":h", kLongOptions, nullptr)) != -1;) {
    if (code == 'h')
      help = true;
    else if (code == kVersion)
      version = true;
    else
      return Usage(DescribeBadOption(code, argv));
  }
  if (help) return PrintAndExit(std::string(kUsage) + kOptions);
  if (version) return PrintAndExit("boxrm " BOXFILL_VERSION "\n");
  if (argc - optind < 2) return Usage("");
  std::vector<CardRange> ranges;
  for (int i = optind + 1; i < argc; ++i) {
    CardRange range;
    if (!ParseCardRange(argv[i], &range))
      return Usage(std::string(argv[i]) + ": not a card number (0 to 65535, or N-M)");
    ranges.push_back(range);
  }
  return RemoveCards(argv[optind], ranges);
}

// What nothing above caught ends the run with a message and status 1,
// never an abort.
int main(int argc, char **argv) { return RunCatchingExceptions("boxrm", Main, argc, argv); }
