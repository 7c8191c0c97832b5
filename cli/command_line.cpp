/*
 * Turns command-line text into options, card numbers and ranges, and words the messages for what
 * is wrong with it. ReadOptions runs getopt_long over the whole line, sending faults through
 * DescribeBadOption and SayUsageError, and leaves optind at the first operand for the caller to
 * parse with ParseCardRange. The parsers only answer false; wording the complaint is left to
 * NotACardNumber. Option reading works on getopt's global state (optind, optopt, opterr), so
 * DescribeBadOption must run before the next getopt_long call.
 */
#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "checked_output.h"

namespace {

// The end of every command's --help.
const char kSharedOptions[] =
    "  -h, --help   print this text\n"
    "  --version    print the version\n"
    "Options may stand among the operands; -- ends them.\n";

}  // namespace

bool ParseCardNumber(const std::string &text, unsigned *number) {
  int base = 10;
  std::string digits = text;
  // A bare "0x" is too short to count as a prefix, so it stays decimal and fails at its 'x'.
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
  // Eight digits at most, hexadecimal or decimal, fit an unsigned long, so strtoul cannot
  // overflow. "0x0000FF00" arrives here as "FF00" and gives 65280.
  if (digits.empty() || digits.size() > 8) return false;
  // strtoul by itself would accept leading blanks, a sign, or trailing junk.
  for (char ch : digits)
    if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(ch))
                     : std::isdigit(static_cast<unsigned char>(ch))))
      return false;
  unsigned long value = std::strtoul(digits.c_str(), nullptr, base);
  if (value > 0xFFFF) return false;
  *number = static_cast<unsigned>(value);
  return true;
}

// An empty side fails as a number, so "7-" and "-7" are refused, as is "9-3". After false, *range
// may already be partly written.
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

std::string NotACardNumber(const std::string &text) {
  return text + ": not a card number (0 to 65535, or N-M)";
}

std::string NoSuchCard(const CardRange &range) {
  if (range.first == range.last) return "card " + std::to_string(range.first) + ": no such card";
  return "cards " + std::to_string(range.first) + "-" + std::to_string(range.last) +
         ": no such card";
}

// getopt_long leaves optopt 0 for an unknown long option and sets it to the
// option's value otherwise: a letter for a short option, kFirstLongOnly or
// above for a long one, which is then the argument just passed (optind is
// past it).
std::string DescribeBadOption(int code, char **argv) {
  std::string option;
  if (optopt > 0 && optopt < kFirstLongOnly) {
    option = std::string("-") + static_cast<char>(optopt);
  } else {
    option = argv[optind - 1];
    // "--name=value" is named without its value.
    std::string::size_type equals = option.find('=');
    if (equals != std::string::npos) option.erase(equals);
  }
  if (code == ':') return "option " + option + " needs an argument";
  // A known long option comes back as '?' when it was given a value it does not take: "--json=1"
  // is named "--json" here.
  if (optopt >= kFirstLongOnly) return "option " + option + " takes no argument";
  return "unknown option " + option;
}

int RunCatchingExceptions(const char *program, int (*run)(int argc, char **argv), int argc,
                          char **argv) {
  // bad_alloc derives from std::exception, so its handler must stand first to be reached.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
  }
  return 1;
}

int SayUsageError(const CommandWords &words, const std::string &reason) {
  if (!reason.empty()) std::fprintf(stderr, "%s: %s\n", words.program, reason.c_str());
  std::fputs(words.usage, stderr);
  return 2;
}

OptionsRead ReadOptions(const CommandWords &words, int argc, char **argv, const char *short_options,
                        const option *long_options,
                        const std::function<std::string(int code, const char *argument)> &take) {
  std::vector<option> table = {{"help", no_argument, nullptr, 'h'},
                               {"version", no_argument, nullptr, kFirstLongOnly}};
  // long_options may be null, for a command with no long options of its own.
  for (const option *own = long_options; own != nullptr && own->name != nullptr; ++own)
    table.push_back(*own);
  table.push_back({nullptr, 0, nullptr, 0});
  // ':' first: a missing argument is told from an unknown option.
  const std::string shorts = std::string(":h") + short_options;
  // Silences getopt_long's own messages; the reason is worded here instead.
  opterr = 0;
  bool help = false, version = false;
  for (int code; (code = getopt_long(argc, argv, shorts.c_str(), table.data(), nullptr)) != -1;) {
    if (code == 'h') {
      help = true;
    } else if (code == kFirstLongOnly) {
      version = true;
    } else if (code == '?' || code == ':') {
      SayUsageError(words, DescribeBadOption(code, argv));
      return OptionsRead::kWrongLine;
    } else {
      // optarg is null for an option that takes no argument.
      std::string reason = take(code, optarg);
      if (!reason.empty()) {
        SayUsageError(words, reason);
        return OptionsRead::kWrongLine;
      }
    }
  }
  // Looked at only after the loop, so a wrong option later on the line still wins over --help.
  if (help) {
    // The result is not checked here: a failed write is remembered, and CloseOutput or FlushOutput
    // reports it.
    WriteOutput(std::string(words.usage) + words.about + kSharedOptions);
    return OptionsRead::kHelpOrVersion;
  }
  if (!version) return OptionsRead::kOperands;
  WriteOutput(std::string(words.program) + " " BOXFILL_VERSION "\n");
  return OptionsRead::kHelpOrVersion;
}
