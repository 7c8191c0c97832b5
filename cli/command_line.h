// What boxrm, boxdump and boxcheck do alike at their command lines: read
// card numbers and ranges of them, word an option getopt_long could not
// take, and end a run that threw with a message rather than an abort.

#ifndef BOXFILL_COMMAND_LINE_H_
#define BOXFILL_COMMAND_LINE_H_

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

// The value from which long options without a short form are numbered in
// getopt_long's table, above every letter.
constexpr int kFirstLongOnly = 256;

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
