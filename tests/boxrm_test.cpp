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
  static const std::string bytes = BoxBytes([](int box) {
    for (int i = 1; i <= 3; ++i) AddCard(box, "card " + std::to_string(i), std::to_string(i));
    TestKey key(0xFF00, "NAME");
    _CardCreate(box, key.bytes);
    _CardWrite(box, key.bytes, "left", 4);
  });
  return bytes;
}

// The numbers of the cards in the box at path, or the error DumpBox gives.
std::string CardsIn(const std::string &path) {
  std::string dump = DumpBox(path);
  if (dump.rfind("error: ", 0) == 0) return dump;
  std::string cards;
  for (const std::string &line : Lines(dump))
    if (line.rfind("card ", 0) == 0) cards += (cards.empty() ? "" : " ") + line.substr(5);
  return cards;
}

struct Case {
  std::string name;
  std::vector<std::string> numbers;
  int status;
  std::string err;
  std::string cards;  // left in the box afterwards
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class BoxrmTest : public testing::TestWithParam<Case> {};

TEST_P(BoxrmTest, Remove) {
  const Case &c = GetParam();
  TempDir dir;
  dir.Write("cards.box", FilledBox());
  ASSERT_EQ(CardsIn(dir.path() + "/cards.box"), "1 2 3 65280");
  std::vector<std::string> args = {"cards.box"};
  args.insert(args.end(), c.numbers.begin(), c.numbers.end());
  ProcessResult result = RunProcess(BOXRM_PATH, args, dir.path());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), c.cards);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxrmTest,
    testing::Values(
        Case{"present card", {"2"}, 0, "", "1 3 65280"},
        Case{"left-over system card in hexadecimal", {"0xFF00"}, 0, "", "1 2 3"},
        Case{"left-over system card in decimal", {"65280", "1"}, 0, "", "2 3"},
        Case{"missing card among present ones",
             {"1", "7", "3"},
             1,
             "boxrm: card 7: no such card\n",
             "2 65280"},
        Case{"card removed twice", {"2", "2"}, 1, "boxrm: card 2: no such card\n", "1 3 65280"},
        Case{"range with gaps", {"2-9"}, 0, "", "1 65280"},
        Case{"leading zeros", {"0000000001", "0x00000000FF00", "000-0000000002"}, 0, "", "3"},
        Case{"range without a card",
             {"10-20", "1"},
             1,
             "boxrm: cards 10-20: no such card\n",
             "2 3 65280"},
        Case{"bad number removes nothing",
             {"1", "70000"},
             2,
             "boxrm: 70000: not a card number (0 to 65535, or N-M)\n"
             "usage: boxrm BOX NUMBER...\n",
             "1 2 3 65280"},
        Case{"backward range removes nothing",
             {"3-1"},
             2,
             "boxrm: 3-1: not a card number (0 to 65535, or N-M)\n"
             "usage: boxrm BOX NUMBER...\n",
             "1 2 3 65280"}),
    RowName());

// Boxes boxrm cannot open: nothing is removed and no file is made.
TEST(BoxrmOpenTest, BoxThatCannotBeOpened) {
  TempDir dir;
  dir.Write("corrupt.box", FlipMiddleByte(FilledBox()));
  dir.Write("text.box", "some text, not a box");
  dir.Write("busy.box", FilledBox());
  zdtm::OpenError error;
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
    std::string before = ReadFile(dir.path() + "/" + c.box);
    ProcessResult result = RunProcess(BOXRM_PATH, {c.box, "1"}, dir.path());
    EXPECT_EQ(result.status, 1) << c.box;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(ReadFile(dir.path() + "/" + c.box), before) << c.box;
  }
  struct stat info;
  EXPECT_NE(stat((dir.path() + "/missing.box").c_str(), &info), 0) << "a box was made";
  writer.reset();
  EXPECT_EQ(CardsIn(dir.path() + "/busy.box"), "1 2 3 65280");
}

// Started with standard output or error closed, as from some init scripts:
// the box must not be opened on the closed descriptor, where the line for
// the missing card would be written over the box's header.  (A box of 30
// cards: the removal of one is not compacted away with the damage.)
TEST(BoxrmOpenTest, ClosedStandardStreams) {
  TempDir source;
  int box = _BoxOpen((source.path() + "/cards.box").c_str());
  std::string left = "1";
  for (int i = 1; i <= 30; ++i) {
    AddCard(box, "card " + std::to_string(i), std::to_string(i));
    if (i >= 3) left += " " + std::to_string(i);
  }
  _BoxClose(box);
  // valgrind cannot run without its standard error.
  const char *emulator = std::getenv("BOXFILL_TEST_EMULATOR");
  const bool valgrind = emulator != nullptr && std::strstr(emulator, "valgrind") != nullptr;
  for (const char *redirect : {">&-", "2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    if (valgrind && std::strstr(redirect, "2>&-") != nullptr) continue;
    TempDir dir;
    dir.Write("cards.box", source.Read("cards.box"));
    const std::vector<std::string> wrapper = {"/bin/sh", "-c",
                                              std::string("exec \"$@\" ") + redirect, "-"};
    ProcessResult result =
        RunProcess(BOXRM_PATH, {"cards.box", "2", "70"}, dir.path(), {}, 300, wrapper);
    EXPECT_EQ(result.status, 1) << redirect;
    EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), left) << redirect;
  }
}

// Against the recording library: the calls made, and the reasons read from
// the result codes of a library that answers otherwise than the stand-in.
TEST(BoxrmCallsTest, OnlyTheLibrarysCalls) {
  const struct {
    std::string script;
    int status;
    std::string err;
    std::vector<std::string> calls;
  } cases[] = {
      {"",
       0,
       "",
       {"_BoxOpen cards.box -> 7", "_CardDelete 7 0x0005", "_CardDelete 7 0xff00", "_BoxClose 7"}},
      {"CardDelete#1=0x42",
       1,
       "boxrm: card 5: no such card\n",
       {"_BoxOpen cards.box -> 7", "_CardDelete 7 0x0005", "_CardDelete 7 0xff00", "_BoxClose 7"}},
      {"BoxOpen=-65",
       1,
       "boxrm: cards.box: no write permission, or in use by another process\n",
       {"_BoxOpen cards.box -> -65"}},
      {"BoxOpen=0",
       1,
       "boxrm: cards.box: cannot be opened (code 0x0000)\n",
       {"_BoxOpen cards.box -> 0"}},
      {"BoxClose=0x44",
       1,
       "boxrm: cards.box: out of memory or disk space\n",
       {"_BoxOpen cards.box -> 7", "_CardDelete 7 0x0005", "_CardDelete 7 0xff00", "_BoxClose 7"}},
  };
  for (const auto &c : cases) {
    TempDir dir;
    dir.Write("cards.box", "");
    ProcessResult result =
        RunProcess(BOXRM_PATH, {"cards.box", "5", "0xff00"}, dir.path(),
                   {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR,
                    "ZDTM_LOG=" + dir.path() + "/calls.log", "ZDTM_SCRIPT=" + c.script});
    EXPECT_EQ(result.status, c.status) << c.script;
    EXPECT_EQ(result.err, c.err) << c.script;
    EXPECT_EQ(Lines(dir.Read("calls.log")), c.calls) << c.script;
  }
}

const char kUsage[] = "usage: boxrm BOX NUMBER...\n";

// The command line read as getopt_long reads it: options anywhere, "--"
// ending them, help and version winning over the rest.
TEST(BoxrmUsageTest, CommandLine) {
  const std::string help = std::string(kUsage) +
                           "Removes the cards NUMBER (decimal, or hexadecimal with 0x; N-M is a "
                           "range)\n"
                           "from BOX; 0xFF00 is the system card an import cut short leaves "
                           "behind.\n"
                           "  -h, --help   print this text\n"
                           "  --version    print the version\n"
                           "Options may stand among the operands; -- ends them.\n";
  const std::string version = "boxrm " BOXFILL_VERSION "\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
    std::string cards = "1 2 3 65280";  // left in the box afterwards
  } cases[] = {
      {{}, 2, "", kUsage},
      {{"cards.box"}, 2, "", kUsage},
      {{"--help"}, 0, help, ""},
      {{"cards.box", "1", "-h"}, 0, help, ""},
      {{"--version"}, 0, version, ""},
      {{"cards.box", "--version", "1"}, 0, version, ""},
      {{"cards.box", "1", "--bogus"},
       2,
       "",
       "boxrm: unknown option --bogus\n" + std::string(kUsage)},
      {{"-1", "cards.box"}, 2, "", "boxrm: unknown option -1\n" + std::string(kUsage)},
      {{"--", "cards.box", "1"}, 0, "", "", "2 3 65280"},
      {{"cards.box", "--", "2"}, 0, "", "", "1 3 65280"},
  };
  for (const auto &c : cases) {
    TempDir dir;
    dir.Write("cards.box", FilledBox());
    ProcessResult result = RunProcess(BOXRM_PATH, c.args, dir.path());
    const std::string name = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(result.status, c.status) << name;
    EXPECT_EQ(result.out, c.out) << name;
    EXPECT_EQ(result.err, c.err) << name;
    EXPECT_EQ(CardsIn(dir.path() + "/cards.box"), c.cards) << name;
  }
  TempDir dir;
  const std::vector<std::string> to_full = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "-"};
  for (const char *option : {"--version", "--help"}) {
    ProcessResult full = RunProcess(BOXRM_PATH, {option}, dir.path(), {}, 300, to_full);
    EXPECT_EQ(full.status, 1) << option;
    EXPECT_EQ(full.err, "boxrm: write error: No space left on device\n") << option;
  }
  // A closed standard output, where the text would reach nothing.
  const std::vector<std::string> closed = {"/bin/sh", "-c", "exec \"$@\" >&-", "-"};
  for (const char *option : {"--version", "--help"}) {
    ProcessResult lost = RunProcess(BOXRM_PATH, {option}, dir.path(), {}, 300, closed);
    EXPECT_EQ(lost.status, 1) << option;
    EXPECT_EQ(lost.err, "boxrm: write error: Bad file descriptor\n") << option;
  }
}

// The manual's example, on a box without a system card: card 13 goes, and
// the system card is said to be missing.
TEST(BoxrmUsageTest, ManualExample) {
  TempDir dir;
  dir.Write("contacts.box", BoxBytes([](int box) {
              for (int i = 1; i <= 14; ++i) AddCard(box, "n" + std::to_string(i), "1");
            }));
  ProcessResult result = RunProcess(BOXRM_PATH, {"contacts.box", "13", "0xFF00"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "boxrm: card 65280: no such card\n");
  EXPECT_EQ(CardsIn(dir.path() + "/contacts.box"), "1 2 3 4 5 6 7 8 9 10 11 12 14");
}

}  // namespace
