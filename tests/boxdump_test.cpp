// boxfill and boxdump together, on the real card-box library.

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "box.h"
#include "box_helpers.h"
#include "format.h"
#include "process.h"
#include "zdtm.h"

namespace {

// The expected dump with every card number moved up by offset.
std::string Renumber(const std::string &dump, int offset) {
  std::istringstream in(dump);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("card ", 0) == 0)
      line = "card " + std::to_string(std::stoi(line.substr(5)) + offset);
    out += line + "\n";
  }
  return out;
}

TEST(BoxdumpTest, ExampleImportedTwice) {
  TempDir dir;
  dir.Write("contacts.xml", ReadFile(EXAMPLES_DIR "/contacts.xml"));
  dir.Write("contactsMap.xml", ReadFile(EXAMPLES_DIR "/contactsMap.xml"));
  const std::string expected = ReadFile(EXAMPLES_DIR "/contacts.dump");
  ASSERT_FALSE(expected.empty());

  for (int run = 1; run <= 2; ++run) {
    ProcessResult fill = RunProcess(BOXFILL_PATH, {"contacts.xml", "contacts.box"}, dir.path());
    EXPECT_EQ(fill.status, 0);
    EXPECT_EQ(fill.out, "err: WriteAttribute, attr-name=nickname\n");
    EXPECT_EQ(fill.err, "");
  }
  ProcessResult dump = RunProcess(BOXDUMP_PATH, {"contacts.box"}, dir.path());
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(dump.out, expected + Renumber(expected, 34));
}

TEST(BoxdumpTest, Errors) {
  TempDir dir;
  dir.Write("text.box", "just some text, long enough to be read");
  {
    int handle = _BoxOpen((dir.path() + "/good.box").c_str());
    AddCard(handle, "x", "1");
    _BoxClose(handle);
    std::string good = ReadFile(dir.path() + "/good.box");
    good[zdtm::kHeaderSize + 4] = static_cast<char>(good[zdtm::kHeaderSize + 4] ^ 0x55);
    dir.Write("corrupt.box", good);
  }
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "usage: boxdump BOX\n"},
      {{"a.box", "b.box"}, 2, "usage: boxdump BOX\n"},
      {{"missing.box"}, 1, "boxdump: missing.box: no such file\n"},
      {{"text.box"}, 1, "boxdump: text.box: not a box\n"},
      {{"."}, 1, "boxdump: .: not a box (not a regular file)\n"},
      {{"corrupt.box"}, 1, "boxdump: corrupt.box: corrupt at byte offset 96\n"},
  };
  for (const auto &c : cases) {
    ProcessResult result = RunProcess(BOXDUMP_PATH, c.args, dir.path());
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }

  zdtm::OpenError error;
  auto writer = zdtm::Box::Open(dir.path() + "/good.box", zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(writer);
  ProcessResult busy = RunProcess(BOXDUMP_PATH, {"good.box"}, dir.path());
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "boxdump: good.box: in use by a writer\n");
}

}  // namespace

namespace {

// The box format is the same on every machine: the committed boxes, made by
// the x86-64 build, read the same everywhere, and an import made here is
// byte for byte the current version's box.  A writer converts the version
// 1 box and goes on writing.
TEST(BoxdumpTest, BoxesAreTheSameOnEveryMachine) {
  const std::string expected = ReadFile(EXAMPLES_DIR "/contacts.dump");
  for (const char *box : {TEST_DATA_DIR "/contacts.box", TEST_DATA_DIR "/contacts-v2.box"}) {
    ProcessResult dump = RunProcess(BOXDUMP_PATH, {box}, ".");
    EXPECT_EQ(dump.status, 0) << box;
    EXPECT_EQ(dump.out, expected) << box;
  }

  TempDir dir;
  dir.Write("contacts.xml", ReadFile(EXAMPLES_DIR "/contacts.xml"));
  dir.Write("contactsMap.xml", ReadFile(EXAMPLES_DIR "/contactsMap.xml"));
  RunProcess(BOXFILL_PATH, {"contacts.xml", "new.box"}, dir.path());
  EXPECT_TRUE(ReadFile(dir.path() + "/new.box") == ReadFile(TEST_DATA_DIR "/contacts-v2.box"));

  const std::string v1 = ReadFile(TEST_DATA_DIR "/contacts.box");
  ASSERT_EQ(v1[8], zdtm::kVersion1);
  dir.Write("old.box", v1);
  ProcessResult fill = RunProcess(BOXFILL_PATH, {"contacts.xml", "old.box"}, dir.path());
  EXPECT_EQ(fill.out, "err: WriteAttribute, attr-name=nickname\n");
  EXPECT_EQ(ReadFile(dir.path() + "/old.box")[8], zdtm::kVersion);
  EXPECT_EQ(DumpBox(dir.path() + "/old.box"), expected + Renumber(expected, 34));
}

}  // namespace
