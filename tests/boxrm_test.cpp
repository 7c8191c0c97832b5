// End-to-end cases for boxrm: on the stand-in library, which cards are
// left afterwards; on the recording one, that it makes only the library's
// calls and reads their result codes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "box_helpers.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

// Cards 1 to 3 and a system card (0xFF00) left over as by an import cut
// short.
std::string FilledBox() {
  // The box is built on the first call only; later calls copy the same bytes, so every test that
  // starts from them starts from an identical box.
  static const std::string bytes = BoxBytes([](int box) {
    for (int i = 1; i <= 3; ++i) AddCard(box, "card " + std::to_string(i), std::to_string(i));
    // 0xFF00 is 65280 in decimal, which is how the dumps and expected card lists below show this
    // card.
    TestKey key(0xFF00, "NAME");
    _CardCreate(box, key.bytes);
    _CardWrite(box, key.bytes, "left", 4);
  });
  return bytes;
}

// The numbers of the cards in the box at path, or the error DumpBox gives.
std::string CardsIn(const std::string &path) {
  std::string dump = DumpBox(path);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test; an error text comes back whole and fails the comparison with a list of numbers visibly.
  if (dump.rfind("error: ", 0) == 0) return dump;
  std::string cards;
  // Field lines are indented in a dump, so a NAME whose value is "card 1" is not counted as a
  // card. Dropping the five characters of "card " leaves the number: the lines "card 1" and "card
  // 65280" give "1 65280".
  for (const std::string &line : Lines(dump))
    if (line.rfind("card ", 0) == 0) cards += (cards.empty() ? "" : " ") + line.substr(5);
  return cards;
}

// The defaults describe a run that succeeds and prints nothing, so a row states only how it
// departs from that. The cards left must be given, or the row expects an empty box.
struct Case {
  std::string name;
  std::vector<std::string> numbers;
  int status = 0;
  std::string err;
  std::string cards;  // left in the box afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class BoxrmTest : public testing::TestWithParam<Case> {};

// Each row gets its own directory and a fresh box, so no removal carries over to another row.
TEST_P(BoxrmTest, Remove) {
  const Case &c = GetParam();
  TempDir dir;
  dir.Write("cards.box", FilledBox());
  // Proves that all four cards are there first; otherwise a card that was never written would pass
  // for one that was removed.
  ASSERT_EQ(CardsIn(dir.path() + "/cards.box"), "1 2 3 65280");
  // The box is named relative to the directory given to RunProcess, which keeps the changing
  // temporary path out of the expected messages.
  std::vector<std::string> args = {"cards.box"};
  args.insert(args.end(), c.numbers.begin(), c.numbers.end());
  ProcessResult result = RunProcess(BOXRM_PATH, args, dir.path());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), c.cards);
}

// Two kinds of failure are told apart. A missing card gives status 1 and the remaining numbers are
// still handled: with 1, 7, 3 both 1 and 3 go. A malformed number gives status 2 and leaves card 1
// in place although it came first, so the arguments must be checked before anything is deleted. A
// range complains only if it finds no card at all: 2-9 removes 2 and 3 silently, and
// 000-0000000002, meaning 0 to 2, removes 2 although 1 has already gone.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxrmTest,
    testing::Values(
        Case{.name = "present card", .numbers = {"2"}, .cards = "1 3 65280"},
        Case{.name = "left-over system card in hexadecimal",
             .numbers = {"0xFF00"},
             .cards = "1 2 3"},
        Case{.name = "left-over system card in decimal", .numbers = {"65280", "1"}, .cards = "2 3"},
        Case{.name = "missing card among present ones",
             .numbers = {"1", "7", "3"},
             .status = 1,
             .err = "boxrm: card 7: no such card\n",
             .cards = "2 65280"},
        Case{.name = "card removed twice",
             .numbers = {"2", "2"},
             .status = 1,
             .err = "boxrm: card 2: no such card\n",
             .cards = "1 3 65280"},
        Case{.name = "range with gaps", .numbers = {"2-9"}, .cards = "1 65280"},
        Case{.name = "leading zeros",
             .numbers = {"0000000001", "0x00000000FF00", "000-0000000002"},
             .cards = "3"},
        Case{.name = "range without a card",
             .numbers = {"10-20", "1"},
             .status = 1,
             .err = "boxrm: cards 10-20: no such card\n",
             .cards = "2 3 65280"},
        Case{.name = "bad number removes nothing",
             .numbers = {"1", "70000"},
             .status = 2,
             .err = "boxrm: 70000: not a card number (0 to 65535, or N-M)\n"
                    "usage: boxrm BOX NUMBER...\n",
             .cards = "1 2 3 65280"},
        Case{.name = "backward range removes nothing",
             .numbers = {"3-1"},
             .status = 2,
             .err = "boxrm: 3-1: not a card number (0 to 65535, or N-M)\n"
                    "usage: boxrm BOX NUMBER...\n",
             .cards = "1 2 3 65280"}),
    RowName());

// Boxes boxrm cannot open: nothing is removed and no file is made.
TEST(BoxrmOpenTest, BoxThatCannotBeOpened) {
  TempDir dir;
  dir.Write("corrupt.box", FlipMiddleByte(FilledBox()));
  dir.Write("text.box", "some text, not a box");
  dir.Write("busy.box", FilledBox());
  zdtm::OpenError error;
  // This process keeps the box open for writing throughout the loop, which is what makes boxrm, a
  // separate process, find it in use.
  auto writer = zdtm::Box::Open(dir.path() + "/busy.box", zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(writer) << error.message;

  const struct {
    std::string box;
    std::string err;
  } cases[] = {
      {"missing.box", "boxrm: missing.box: no such file\n"},
      {"missing/x.box", "boxrm: missing/x.box: no such file\n"},
      {"corrupt.box", "boxrm: corrupt.box: not a box, corrupt, or cannot be opened\n"},
      {"text.box", "boxrm: text.box: not a box, corrupt, or cannot be opened\n"},
      {"busy.box", "boxrm: busy.box: no write permission, or in use by another process\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.box);
    // The bytes are compared rather than the cards, since the damaged files have no readable card
    // list and even a repair would count as a change.
    std::string before = ReadFile(dir.path() + "/" + c.box);
    ProcessResult result = RunProcess(BOXRM_PATH, {c.box, "1"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ReadFile(dir.path() + "/" + c.box), before);
  }
  struct stat info;
  // Equal contents need not tell an absent file from one made empty, so its existence is asked of
  // the system directly.
  EXPECT_NE(stat((dir.path() + "/missing.box").c_str(), &info), 0) << "a box was made";
  // Ends the test's own hold on the box before it is dumped.
  writer.reset();
  EXPECT_EQ(CardsIn(dir.path() + "/busy.box"), "1 2 3 65280");
}

// Started with standard output or error closed, as from some init scripts:
// the box must not be opened on the closed descriptor, where the line for
// the missing card would be written over the box's header.  (A box of 30
// cards: the removal of one is not compacted away with the damage.)
TEST(BoxrmOpenTest, ClosedStandardStreams) {
  // The box is built once here and copied for each redirection, since every run removes a card.
  TempDir source;
  int box = _BoxOpen((source.path() + "/cards.box").c_str());
  // Starts at 1 and goes on from 3, giving "1 3 4 ... 30": the expected list once boxrm has
  // removed card 2.
  std::string left = "1";
  for (int i = 1; i <= 30; ++i) {
    AddCard(box, "card " + std::to_string(i), std::to_string(i));
    if (i >= 3) left += " " + std::to_string(i);
  }
  _BoxClose(box);
  // valgrind cannot run without its standard error.
  const char *emulator = std::getenv("BOXFILL_TEST_EMULATOR");
  const bool valgrind = emulator != nullptr && std::strstr(emulator, "valgrind") != nullptr;
  // A newly opened file gets the lowest free descriptor, so with only 2 closed the box could
  // become descriptor 2, where error messages go. The last row closes all three, so that filling
  // just one gap would not be enough.
  for (const char *redirect : {">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    // Under valgrind this leaves only the first row, the one that closes standard output alone.
    if (valgrind && std::strstr(redirect, "2>&-") != nullptr) continue;
    SCOPED_TRACE(redirect);
    TempDir dir;
    dir.Write("cards.box", source.Read("cards.box"));
    // The lone "-" becomes the shell's $0, so "$@" is exactly the command and its arguments. With
    // exec the shell is replaced, and the status seen is that of boxrm.
    const std::vector<std::string> wrapper = {"/bin/sh", "-c",
                                              std::string("exec \"$@\" ") + redirect, "-"};
    // Card 70 does not exist, which forces an error line to be written; card 2 shows that the
    // removal still reaches the box.
    ProcessResult result =
        RunProcess(BOXRM_PATH, {"cards.box", "2", "70"}, dir.path(), {}, 300, wrapper);
    // Standard error is not compared, as some rows have closed it.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), left);
  }
}

// Against the recording library: the calls made, and the reasons read from
// the result codes of a library that answers otherwise than the stand-in.
struct CallsCase {
  std::string name;
  std::string script;  // the recording library's answers (ZDTM_SCRIPT)
  int status = 0;
  std::string err;
  // The log of a run whose open succeeds: handle 7 is passed to each later call, and the arguments
  // 5 and 0xff00 appear as four hexadecimal digits. Rows where the open fails replace it.
  std::vector<std::string> calls = {"_BoxOpen cards.box -> 7", "_CardDelete 7 0x0005",
                                    "_CardDelete 7 0xff00", "_BoxClose 7"};
};

void PrintTo(const CallsCase &c, std::ostream *os) { *os << c.name; }

class BoxrmCallsTest : public testing::TestWithParam<CallsCase> {};

TEST_P(BoxrmCallsTest, OnlyTheLibrarysCalls) {
  const CallsCase &c = GetParam();
  TempDir dir;
  // Empty on purpose: the results come from the script, not from the contents of the file.
  dir.Write("cards.box", "");
  // LD_LIBRARY_PATH makes the loader give the same boxrm program the recording library at run
  // time.
  ProcessResult result =
      RunProcess(BOXRM_PATH, {"cards.box", "5", "0xff00"}, dir.path(),
                 {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "ZDTM_LOG=" + dir.path() + "/calls.log",
                  "ZDTM_SCRIPT=" + c.script});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
  // The whole log is compared, so an extra call, a missing close or a changed order fails the
  // test.
  EXPECT_EQ(Lines(dir.Read("calls.log")), c.calls);
}

// A delete answering 0x42 is reported, yet the second delete and the close still follow, as the
// default log demands. A failed open returns the negated code, -65 for 0x41, and no close may
// follow because there is no handle. A close that fails turns the run into status 1 even though
// both deletes succeeded.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxrmCallsTest,
    testing::Values(
        CallsCase{.name = "every call succeeds"},
        CallsCase{.name = "a card not there",
                  .script = "CardDelete#1=0x42",
                  .status = 1,
                  .err = "boxrm: card 5: no such card\n"},
        CallsCase{.name = "the box in use",
                  .script = "BoxOpen=-65",
                  .status = 1,
                  .err = "boxrm: cards.box: no write permission, or in use by another process\n",
                  .calls = {"_BoxOpen cards.box -> -65"}},
        CallsCase{.name = "a handle of 0 with no reason",
                  .script = "BoxOpen=0",
                  .status = 1,
                  .err = "boxrm: cards.box: cannot be opened (code 0x0000)\n",
                  .calls = {"_BoxOpen cards.box -> 0"}},
        CallsCase{.name = "the close fails",
                  .script = "BoxClose=0x44",
                  .status = 1,
                  .err = "boxrm: cards.box: out of memory or disk space\n"}),
    RowName());

const std::string kUsage = "usage: boxrm BOX NUMBER...\n";
// Built from kUsage, which must stay above it: within one source file such objects are initialised
// in order of definition.
const std::string kHelp = kUsage +
                          "Removes the cards NUMBER (decimal, or hexadecimal with 0x; N-M is a "
                          "range)\n"
                          "from BOX; 0xFF00 is the system card an import cut short leaves "
                          "behind.\n"
                          "  -h, --help   print this text\n"
                          "  --version    print the version\n"
                          "Options may stand among the operands; -- ends them.\n";
const std::string kVersion = "boxrm " BOXFILL_VERSION "\n";

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  int status = 0;
  std::string out, err;
  // Unchanged by default, so rows for help, version and usage errors also check that nothing was
  // removed.
  std::string cards = "1 2 3 65280";  // left in the box afterwards
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

// The command line read as getopt_long reads it: options anywhere, "--"
// ending them, help and version winning over the rest.
class BoxrmUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(BoxrmUsageTest, CommandLine) {
  const UsageCase &c = GetParam();
  TempDir dir;
  dir.Write("cards.box", FilledBox());
  ProcessResult result = RunProcess(BOXRM_PATH, c.args, dir.path());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), c.cards);
}

// Where help or version stands beside a valid number, card 1 must survive, so the options are read
// to the end before the box is altered. After "--" the operands count as usual, and "--" itself is
// not taken for a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxrmUsageTest,
    testing::Values(
        UsageCase{.name = "no operand", .args = {}, .status = 2, .err = kUsage},
        UsageCase{.name = "no number", .args = {"cards.box"}, .status = 2, .err = kUsage},
        UsageCase{.name = "help", .args = {"--help"}, .out = kHelp},
        UsageCase{
            .name = "help after the operands", .args = {"cards.box", "1", "-h"}, .out = kHelp},
        UsageCase{.name = "version", .args = {"--version"}, .out = kVersion},
        UsageCase{.name = "version among the operands",
                  .args = {"cards.box", "--version", "1"},
                  .out = kVersion},
        UsageCase{.name = "unknown long option",
                  .args = {"cards.box", "1", "--bogus"},
                  .status = 2,
                  .err = "boxrm: unknown option --bogus\n" + kUsage},
        UsageCase{.name = "a negative number read as an option",
                  .args = {"-1", "cards.box"},
                  .status = 2,
                  .err = "boxrm: unknown option -1\n" + kUsage},
        UsageCase{
            .name = "double dash first", .args = {"--", "cards.box", "1"}, .cards = "2 3 65280"},
        UsageCase{.name = "double dash among the operands",
                  .args = {"cards.box", "--", "2"},
                  .cards = "1 3 65280"}),
    RowName());

struct LostTextCase {
  std::string name;
  std::string redirect;  // of standard output, by the shell
  std::string option;
  std::string err;
};

void PrintTo(const LostTextCase &c, std::ostream *os) { *os << c.name; }

// Help or version text that does not reach standard output is an error.
class BoxrmLostTextTest : public testing::TestWithParam<LostTextCase> {};

TEST_P(BoxrmLostTextTest, WriteError) {
  const LostTextCase &c = GetParam();
  TempDir dir;
  // Only standard output is redirected; standard error stays readable for the message.
  const std::vector<std::string> wrapper = {"/bin/sh", "-c", "exec \"$@\" " + c.redirect, "-"};
  ProcessResult result = RunProcess(BOXRM_PATH, {c.option}, dir.path(), {}, 300, wrapper);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, c.err);
}

// The system's text for ENOSPC, with which Linux's /dev/full answers writes.
const std::string kFull = "boxrm: write error: No space left on device\n";
// The system's text for EBADF, the result of writing to a descriptor that is not open.
const std::string kClosed = "boxrm: write error: Bad file descriptor\n";

// Text this short can sit in an output buffer and fail only when flushed, so a check made just
// after printing could miss the error.
INSTANTIATE_TEST_SUITE_P(Cases, BoxrmLostTextTest,
                         testing::Values(LostTextCase{.name = "version to a full disk",
                                                      .redirect = ">/dev/full",
                                                      .option = "--version",
                                                      .err = kFull},
                                         LostTextCase{.name = "help to a full disk",
                                                      .redirect = ">/dev/full",
                                                      .option = "--help",
                                                      .err = kFull},
                                         LostTextCase{.name = "version to a closed output",
                                                      .redirect = ">&-",
                                                      .option = "--version",
                                                      .err = kClosed},
                                         LostTextCase{.name = "help to a closed output",
                                                      .redirect = ">&-",
                                                      .option = "--help",
                                                      .err = kClosed}),
                         RowName());

// The manual's example, on a box without a system card: card 13 goes, and
// the system card is said to be missing.
TEST(BoxrmUsageTest, ManualExample) {
  TempDir dir;
  dir.Write("contacts.box", BoxBytes([](int box) {
              for (int i = 1; i <= 14; ++i) AddCard(box, "n" + std::to_string(i), "1");
            }));
  // Card 13 is removed although the run ends with status 1 for the other number, and the message
  // gives 0xFF00 in decimal.
  ProcessResult result = RunProcess(BOXRM_PATH, {"contacts.box", "13", "0xFF00"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "boxrm: card 65280: no such card\n");
  // Card 14 keeps its number: a removal leaves a gap and does not renumber.
  EXPECT_EQ(CardsIn(dir.path() + "/contacts.box"), "1 2 3 4 5 6 7 8 9 10 11 12 14");
}

}  // namespace
