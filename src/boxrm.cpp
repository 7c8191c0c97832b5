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

const CommandWords kWords = {
    "boxrm",
    "usage: boxrm BOX NUMBER...\n",
    "Removes the cards NUMBER (decimal, or hexadecimal with 0x; N-M is a range)\n"
    "from BOX; 0xFF00 is the system card an import cut short leaves behind.\n",
};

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
      }
    }
    // A number not there is worth a line; in a range, only a range
    // without any card.
    if (!removed_any) {
      std::fprintf(stderr, "boxrm: %s\n", NoSuchCard(range).c_str());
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

}  // namespace

int Main(int argc, char **argv) {
  // Before the box is opened: a device's library may open it on a closed
  // standard descriptor, where boxrm's own messages would go.
  if (!GuardStandardStreams()) return 1;
  switch (ReadOptions(kWords, argc, argv, "", nullptr,
                      [](int, const char *) { return std::string(); })) {
    case OptionsRead::kWrongLine:
      return 2;
    case OptionsRead::kHelpOrVersion:
      return CloseOutput("boxrm") ? 0 : 1;
    case OptionsRead::kOperands:
      break;
  }
  if (argc - optind < 2) return SayUsageError(kWords, "");
  std::vector<CardRange> ranges;
  for (int i = optind + 1; i < argc; ++i) {
    CardRange range;
    if (!ParseCardRange(argv[i], &range)) return SayUsageError(kWords, NotACardNumber(argv[i]));
    ranges.push_back(range);
  }
  return RemoveCards(argv[optind], ranges);
}

// What nothing above caught ends the run with a message and status 1,
// never an abort.
int main(int argc, char **argv) { return RunCatchingExceptions("boxrm", Main, argc, argv); }
