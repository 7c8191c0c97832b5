// What boxrm, boxdump and boxcheck do alike at their command lines: read
// the options, with -h, --help and --version, as getopt_long reads them;
// say a wrong command line and the usage; read card numbers and ranges of
// them; say what a card number names that is not there; end a run that
// threw with a message rather than an abort.

#ifndef BOXFILL_COMMAND_LINE_H_
#define BOXFILL_COMMAND_LINE_H_

#include <getopt.h>

#include <functional>
#include <string>

// A range of card numbers, from first to last.
struct CardRange {
  unsigned first;
  unsigned last;
};

// Reads one card number, decimal or "0x" hexadecimal, 0 to 0xFFFF; leading
// zeros add nothing.
bool ParseCardNumber(const std::string &text, unsigned *number);

// Reads NUMBER or N-M, with N not above M.
bool ParseCardRange(const std::string &text, CardRange *range);

// "TEXT: not a card number (0 to 65535, or N-M)", a usage error's reason.
std::string NotACardNumber(const std::string &text);

// "card N: no such card", or "cards N-M: no such card" for a range that
// holds no card.
std::string NoSuchCard(const CardRange &range);

// The value from which long options without a short form are numbered in
// getopt_long's table, above every letter.  --version takes it; a
// command's own long options are numbered from kFirstOwnOption.
constexpr int kFirstLongOnly = 256;
constexpr int kFirstOwnOption = kFirstLongOnly + 1;

// A companion's words for its command line.
struct CommandWords {
  const char *program;  // "boxrm", the prefix of its messages
  const char *usage;    // "usage: boxrm BOX NUMBER...\n" and any more lines
  // What --help says after the usage, before the lines every command
  // shares (-h, --help, --version, and where options may stand).
  const char *about;
};

// Says "PROGRAM: REASON" (unless reason is empty) and the usage on
// standard error; returns 2, the status of a wrong command line.
int SayUsageError(const CommandWords &words, const std::string &reason);

// What ReadOptions came to.
enum class OptionsRead {
  kOperands,      // the run goes on with the operands, from argv[optind]
  kWrongLine,     // said with SayUsageError: the run ends with status 2
  kHelpOrVersion  // --help's or --version's text written with WriteOutput
};

// Reads argv's options with getopt_long: options may stand among the
// operands, "--" ends them.  short_options (without the leading ':') and
// long_options (ended by an entry of zeros) are the command's own;
// -h, --help and --version are read here.  take(code, argument) is called
// for each of the command's own options, in order, and answers the reason
// why the command line is wrong, or "".  An option that is not known, or
// that wants an argument it lacks, or take's first reason, ends the
// reading with a usage error; else help, then version, wins over all else.
OptionsRead ReadOptions(const CommandWords &words, int argc, char **argv, const char *short_options,
                        const option *long_options,
                        const std::function<std::string(int code, const char *argument)> &take);

// Why getopt_long (called with opterr 0 and an option string beginning
// with ':') returned code, '?' or ':', for argv: "unknown option -x",
// "option --xml needs an argument", "option --json takes no argument".
std::string DescribeBadOption(int code, char **argv);

// Returns run(argc, argv); what it throws ends the run with
// "PROGRAM: out of memory" or "PROGRAM: REASON" on standard error and
// status 1, never an abort.
int RunCatchingExceptions(const char *program, int (*run)(int argc, char **argv), int argc,
                          char **argv);

#endif  // BOXFILL_COMMAND_LINE_H_
