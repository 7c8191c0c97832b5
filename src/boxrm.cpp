// boxrm: removes cards from a box, through the card-box library's calls
// alone, so that it works unchanged with the device's own libzdtm.so.1.
//
//   boxrm BOX NUMBER...
//
// A NUMBER is a card number, decimal or hexadecimal with 0x (0xFF00, or
// 65280, is the system card an import cut short leaves behind), or a range
// N-M of them.  Nothing is printed on success.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "card_box.h"
#include "checked_output.h"
#include "result_code.h"

namespace {

const char kUsage[] = "usage: boxrm BOX NUMBER...\n";

// A range of card numbers, from first to last.
struct CardRange {
  unsigned first;
  unsigned last;
};

// Opens /dev/null on each of standard input, output and error that is
// closed.  Else the library could open the box on the lowest free
// descriptor, one of these, and boxrm's own messages would be written into
// the box.  False if one of them cannot be opened.
bool OpenClosedStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd
    if (null != fd) return false;
  }
  return true;
}

// Reads one card number, decimal or "0x" hexadecimal, 0 to 0xFFFF.
bool ParseCardNumber(const std::string &text, unsigned *number) {
  int base = 10;
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  // Leading zeros add nothing: "000000001" is card 1.
  std::string::size_type nonzero = digits.find_first_not_of('0');
  if (nonzero != std::string::npos && nonzero > 0)
    digits.erase(0, nonzero);
  else if (nonzero == std::string::npos && !digits.empty())
    digits = "0";
  if (digits.empty() || digits.size() > 8) return false;
  for (char ch : digits)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch))
                     : std::isdigit(static_cast<unsigned char>(ch))))
      return false;
  unsigned long value = std::strtoul(digits.c_str(), nullptr, base);
  if (value > 0xFFFF) return false;
  *number = static_cast<unsigned>(value);
  return true;
}

// Reads NUMBER or N-M.
bool ParseCardRange(const std::string &text, CardRange *range) {
  std::string::size_type dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseCardNumber(text, &range->first)) return false;
    range->last = range->first;
    return true;
  }
  return ParseCardNumber(text.substr(0, dash), &range->first) &&
         ParseCardNumber(text.substr(dash + 1), &range->last) && range->first <= range->last;
}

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

}  // namespace

int Main(int argc, char **argv) {
  if (!OpenClosedStreams()) return 1;
  const bool version = argc == 2 && std::strcmp(argv[1], "--version") == 0;
  if (version || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    WriteOutput(version ? "boxrm " BOXFILL_VERSION "\n" : kUsage);
    return CloseOutput("boxrm") ? 0 : 1;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<CardRange> ranges;
  for (int i = 2; i < argc; ++i) {
    CardRange range;
    if (!ParseCardRange(argv[i], &range)) {
      std::fprintf(stderr, "boxrm: %s: not a card number (0 to 65535, or N-M)\n", argv[i]);
      std::fputs(kUsage, stderr);
      return 2;
    }
    ranges.push_back(range);
  }
  return RemoveCards(argv[1], ranges);
}

// What nothing above caught ends the run with a message and status 1,
// never an abort.
int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fputs("boxrm: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "boxrm: %s\n", e.what());
  }
  return 1;
}
