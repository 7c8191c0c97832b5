// The card-box library's calls: their semantics and result codes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <type_traits>

#include "box_helpers.h"
#include "card_writer.h"  // both declarations in one file: they must agree
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

static_assert(
    std::is_same_v<decltype(&_CardWrite), int (*)(int, void *, const void *, unsigned int)>);

// Gives the result code as text, empty for 0, so a failed check shows which code came back. The
// length is passed beside the data, so zero bytes and empty values go through whole.
std::string Put(int box, unsigned short number, const char *tag, const std::string &value) {
  TestKey key(number, tag);
  int code = _CardWrite(box, key.bytes, value.data(), static_cast<unsigned>(value.size()));
  return code == 0 ? "" : "write " + std::to_string(code) + ";";
}

// A create names no field, so the tag is four zero bytes.
int Create(int box, unsigned short number) {
  TestKey key(number, "\0\0\0\0");
  return _CardCreate(box, key.bytes);
}

// One row for CallsThenReopen, which opens the box, hands its handle to calls and closes it; calls
// must leave the handle open.
struct Case {
  std::string name;
  std::function<void(int box)> calls;  // checks its own result codes
  std::string dump;                    // the box after _BoxClose
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {.name = "create, write, and fields kept in first-write order",
     .calls =
         [](int box) {
           EXPECT_EQ(Create(box, 5), 0);
           EXPECT_EQ(Create(box, 5), ZDTM_EXISTS);
           EXPECT_EQ(Put(box, 5, "NAME", "Ann"), "");
           EXPECT_EQ(Put(box, 5, "TELE", "1"), "");
           EXPECT_EQ(Put(box, 5, "NAME", "Bo"), "");  // replaced in place
           EXPECT_EQ(Put(box, 5, "EMPT", ""), "");
         },
     .dump = "card 5\n  NAME \"Bo\"\n  TELE \"1\"\n  EMPT \"\"\n"},
    {.name = "writes and deletes need the card",
     .calls =
         [](int box) {
           EXPECT_EQ(Put(box, 9, "NAME", "x"), "write 66;");
           EXPECT_EQ(_CardDelete(box, 9), ZDTM_DATA_NOT_FOUND);
           EXPECT_EQ(Create(box, 9), 0);
           EXPECT_EQ(_CardDelete(box, 9), 0);
           EXPECT_EQ(_CardDelete(box, 9), ZDTM_DATA_NOT_FOUND);
         },
     .dump = ""},
    {.name = "copies take the lowest free number, or the one asked for",
     .calls =
         [](int box) {
           // An id of 0 asks for the lowest free number and any other value asks for that number;
           // the number taken comes back in id.
           unsigned short id = 0;
           EXPECT_EQ(_CardCopy(box, 0xFF00, &id), ZDTM_DATA_NOT_FOUND);
           EXPECT_EQ(Create(box, 0xFF00), 0);
           EXPECT_EQ(Put(box, 0xFF00, "NAME", "x"), "");
           // Card 2 stands in the way, so the two copies asked for with 0 take 1 and then 3.
           EXPECT_EQ(Create(box, 2), 0);
           EXPECT_EQ(_CardCopy(box, 0xFF00, &id), 0);
           EXPECT_EQ(id, 1);
           // Without the reset id would still ask for 1, which is taken now.
           id = 0;
           EXPECT_EQ(_CardCopy(box, 0xFF00, &id), 0);
           EXPECT_EQ(id, 3);
           id = 2;
           EXPECT_EQ(_CardCopy(box, 0xFF00, &id), ZDTM_EXISTS);
           // 65281 lies above the numbers given for an id of 0, which end at 0xFEFF, but may still
           // be asked for.
           id = 0xFF01;
           EXPECT_EQ(_CardCopy(box, 0xFF00, &id), 0);
           EXPECT_EQ(id, 0xFF01);
           EXPECT_EQ(_CardDelete(box, 0xFF00), 0);
           EXPECT_EQ(Put(box, 1, "NAME", "changed"), "");  // the copy is its own
         },
     .dump = "card 1\n  NAME \"changed\"\ncard 2\ncard 3\n  NAME \"x\"\n"
             "card 65281\n  NAME \"x\"\n"},
    {.name = "a value too large is refused and nothing is written",
     .calls =
         [](int box) {
           EXPECT_EQ(Create(box, 1), 0);
           // 67108863 bytes, one less than 64 MiB: the writes on both sides of the bound show that
           // this length goes in and one byte more does not.
           const size_t longest = (64u << 20) - 1;
           EXPECT_EQ(Put(box, 1, "BIG!", std::string(longest + 1, 'x')), "write 68;");
           EXPECT_EQ(Put(box, 1, "BIG!", std::string(longest, 'y')).size(), 0u);
           // Replaces the longest value, which keeps the dump to compare short.
           EXPECT_EQ(Put(box, 1, "BIG!", "small"), "");
         },
     .dump = "card 1\n  BIG! \"small\"\n"},
    // The copy's source stands before it in the batch: the number it takes
    // is that of a card deleted earlier in the same batch.
    {.name = "a copy takes the number of a card deleted since the last commit",
     .calls =
         [](int box) {
           EXPECT_EQ(Create(box, 1), 0);
           EXPECT_EQ(Put(box, 1, "NAME", "one"), "");
           EXPECT_EQ(Create(box, 2), 0);
           EXPECT_EQ(Put(box, 2, "NAME", "two"), "");
           EXPECT_EQ(_CardDelete(box, 1), 0);
           unsigned short id = 0;
           EXPECT_EQ(_CardCopy(box, 2, &id), 0);
           EXPECT_EQ(id, 1);
         },
     .dump = "card 1\n  NAME \"two\"\ncard 2\n  NAME \"two\"\n"},
    {.name = "null pointers are refused",
     .calls =
         [](int box) {
           EXPECT_EQ(_CardCreate(box, nullptr), ZDTM_DATA_NOT_FOUND);
           EXPECT_EQ(Create(box, 1), 0);
           TestKey key(1, "NAME");
           EXPECT_EQ(_CardWrite(box, nullptr, "x", 1), ZDTM_DATA_NOT_FOUND);
           EXPECT_EQ(_CardWrite(box, key.bytes, nullptr, 1), ZDTM_DATA_NOT_FOUND);
           // Null data is accepted when the length is 0 and writes an empty field, the one in the
           // dump.
           EXPECT_EQ(_CardWrite(box, key.bytes, nullptr, 0), 0);
           EXPECT_EQ(_CardCopy(box, 1, nullptr), ZDTM_DATA_NOT_FOUND);
         },
     .dump = "card 1\n  NAME \"\"\n"},
    {.name = "tags and values are bytes",
     .calls =
         [](int box) {
           EXPECT_EQ(Create(box, 0), 0);
           // The tag's bytes are 01, a quote, a backslash and ff; the dump gives all four in hex,
           // while in a value a quote and a backslash take a backslash before them.
           TestKey key(0, "\x01\"\\\xff");
           // The 9 is needed because of the zero byte, where a plain literal would end. The pair
           // c3 a9 is valid UTF-8 and stays as it is in the dump; the lone c3 after it is shown in
           // hex.
           std::string value("a\0b\n\"\\\xc3\xa9\xc3", 9);
           EXPECT_EQ(_CardWrite(box, key.bytes, value.data(), 9), 0);
         },
     .dump = "card 0\n  \\x01\\x22\\x5c\\xff \"a\\x00b\\x0a\\\"\\\\\xc3\xa9\\xc3\"\n"},
};

class ApiTest : public testing::TestWithParam<Case> {};

TEST_P(ApiTest, CallsThenReopen) {
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  int box = _BoxOpen(path.c_str());
  ASSERT_GT(box, 0);
  GetParam().calls(box);
  EXPECT_EQ(_BoxClose(box), 0);
  // Read from the file after the close, so it shows what was stored and not what the open handle
  // knew.
  EXPECT_EQ(DumpBox(path), GetParam().dump);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiTest, testing::ValuesIn(kCases), RowName());

TEST(ApiHandleTest, BadHandlesAnswerWithoutCrashing) {
  TempDir dir;
  unsigned short id = 0;
  TestKey key(1, "NAME");
  // None of these was opened. Both -1 and -64 answer the same code, so a negative handle is not
  // simply negated into one.
  for (int handle : {0, 1, 99, -1, -0x40}) {
    SCOPED_TRACE("handle " + std::to_string(handle));
    EXPECT_EQ(_CardCreate(handle, key.bytes), ZDTM_FILE_NOT_FOUND) << handle;
    EXPECT_EQ(_CardWrite(handle, key.bytes, "x", 1), ZDTM_FILE_NOT_FOUND);
    EXPECT_EQ(_CardCopy(handle, 1, &id), ZDTM_FILE_NOT_FOUND);
    EXPECT_EQ(_CardDelete(handle, 1), ZDTM_FILE_NOT_FOUND);
    EXPECT_EQ(_BoxClose(handle), ZDTM_FILE_NOT_FOUND);
  }
  // A failed open gives the negated code, which keeps it apart from handles, which are above 0.
  EXPECT_EQ(_BoxOpen(nullptr), -ZDTM_FILE_NOT_FOUND);

  // A box that cannot be opened carries its reason into every call.
  int missing_dir = _BoxOpen((dir.path() + "/no/such/dir.box").c_str());
  EXPECT_EQ(missing_dir, -ZDTM_DRIVE_NOT_FOUND);
  EXPECT_EQ(_CardCreate(missing_dir, key.bytes), ZDTM_DRIVE_NOT_FOUND);
  EXPECT_EQ(_CardCopy(missing_dir, 1, &id), ZDTM_DRIVE_NOT_FOUND);
  EXPECT_EQ(_BoxClose(missing_dir), ZDTM_DRIVE_NOT_FOUND);

  // Several boxes at once, and a closed handle is no longer valid.
  int a = _BoxOpen((dir.path() + "/a.box").c_str());
  int b = _BoxOpen((dir.path() + "/b.box").c_str());
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(AddCard(a, "in a", "1"), 0);
  EXPECT_EQ(_BoxClose(a), 0);
  EXPECT_EQ(_BoxClose(a), ZDTM_FILE_NOT_FOUND);
  EXPECT_EQ(AddCard(b, "in b", "2"), 0);
  EXPECT_EQ(_BoxClose(b), 0);
  EXPECT_EQ(DumpBox(dir.path() + "/a.box"),
            "card 1\n  NAME \"in a\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n");
}

TEST(ApiOpenTest, CodesForBoxesThatCannotBeOpened) {
  TempDir dir;
  dir.Write("not-a-box", "hello, this is not a box at all");
  dir.Write("short", "box");
  mkdir((dir.path() + "/directory").c_str(), 0755);
  // Opening a FIFO can wait for its other end, so the test would hang on this row if the open
  // waited.
  mkfifo((dir.path() + "/fifo").c_str(), 0644);
  ASSERT_EQ(symlink("nowhere", (dir.path() + "/dangling").c_str()), 0);
  // ZDTM_FILE_NOT_FOUND is for a last name that is there but leads to no box, ZDTM_DRIVE_NOT_FOUND
  // for a path whose directory part is missing or is a plain file.
  const struct {
    const char *name;
    int handle;
  } cases[] = {
      {.name = "not-a-box", .handle = -ZDTM_FILE_NOT_FOUND},
      {.name = "short", .handle = -ZDTM_FILE_NOT_FOUND},
      {.name = "directory", .handle = -ZDTM_FILE_NOT_FOUND},
      {.name = "fifo", .handle = -ZDTM_FILE_NOT_FOUND},
      {.name = "dangling", .handle = -ZDTM_FILE_NOT_FOUND},
      {.name = "missing/x.box", .handle = -ZDTM_DRIVE_NOT_FOUND},
      {.name = "not-a-box/x.box", .handle = -ZDTM_DRIVE_NOT_FOUND},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.path() + "/" + c.name;
    EXPECT_EQ(_BoxOpen(path.c_str()), c.handle) << c.name;
  }
  // Files that are not boxes are left as they were.
  EXPECT_EQ(ReadFile(dir.path() + "/not-a-box"), "hello, this is not a box at all");
  EXPECT_EQ(ReadFile(dir.path() + "/short"), "box");

  // A new box honours the umask.
  mode_t old = umask(027);
  std::string fresh = dir.path() + "/fresh.box";
  int box = _BoxOpen(fresh.c_str());
  // The umask belongs to the whole process, so it is put back before an assertion can leave the
  // test.
  umask(old);
  ASSERT_GT(box, 0);
  struct stat info;
  ASSERT_EQ(stat(fresh.c_str(), &info), 0);
  // 0666 without the bits of 027 is 0640.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(_BoxClose(box), 0);

  if (geteuid() != 0) {  // root may write anywhere
    chmod(fresh.c_str(), 0444);
    EXPECT_EQ(_BoxOpen(fresh.c_str()), -ZDTM_PROTECTED);
  }
}

TEST(ApiReopenTest, ASecondSessionAddsAfterTheFirst) {
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  int box = _BoxOpen(path.c_str());
  EXPECT_EQ(AddCard(box, "one", "1"), 0);
  EXPECT_EQ(AddCard(box, "two", "2"), 0);
  EXPECT_EQ(_BoxClose(box), 0);
  // The second session has to learn from the file that 1 and 2 are taken, or three would not
  // become card 3.
  box = _BoxOpen(path.c_str());
  EXPECT_EQ(AddCard(box, "three", "3"), 0);
  EXPECT_EQ(_BoxClose(box), 0);
  EXPECT_EQ(DumpBox(path),
            "card 1\n  NAME \"one\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n"
            "card 2\n  NAME \"two\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n"
            "card 3\n  NAME \"three\"\n  TELE \"3\"\n  ATTR \"\\x00\"\n");
}

TEST(ApiFullBoxTest, NumbersRunOutAfter65279Cards) {
  TempDir dir;
  std::string path = dir.path() + "/full.box";
  int box = _BoxOpen(path.c_str());
  EXPECT_EQ(Create(box, 0xFF00), 0);
  EXPECT_EQ(Put(box, 0xFF00, "ATTR", std::string(1, '\0')), "");
  unsigned short id = 0;
  // Each copy must take the next number, from 1 to 0xFEFF, which is 65279; id goes back to 0 each
  // time to ask for the lowest free one.
  for (unsigned expected = 1; expected <= 0xFEFF; ++expected) {
    id = 0;
    ASSERT_EQ(_CardCopy(box, 0xFF00, &id), 0) << expected;
    ASSERT_EQ(id, expected);
  }
  id = 0;
  // The source at 0xFF00 does not count among the numbers given out. The refused copy leaves id at
  // 0.
  EXPECT_EQ(_CardCopy(box, 0xFF00, &id), ZDTM_NO_MEMORY);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(_CardDelete(box, 300), 0);
  EXPECT_EQ(_CardCopy(box, 0xFF00, &id), 0);
  EXPECT_EQ(id, 300);
  EXPECT_EQ(_BoxClose(box), 0);
  box = _BoxOpen(path.c_str());
  id = 0;
  EXPECT_EQ(_CardCopy(box, 0xFF00, &id), ZDTM_NO_MEMORY);
  EXPECT_EQ(_BoxClose(box), 0);
}

// A second writer is refused at once while a writer holds the box (a new
// one, or a version 1 box that its writer wrote anew in the current version
// as it opened it), a reader is not, and a writer that stops without
// closing loses nothing it committed.
TEST(ApiProcessTest, LockAndUnclosedWriter) {
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  const std::string v1 = ReadFile(TEST_DATA_DIR "/contacts.box");
  for (const std::string &before : {std::string(), v1}) {
    SCOPED_TRACE(before.empty() ? "a new box" : "a version 1 box");
    unlink(path.c_str());
    if (!before.empty()) WriteFile(path, before);
    // DumpBox would answer an error for a path with no file, so a new box's empty dump is given by
    // hand.
    const std::string shown = before.empty() ? "" : DumpBox(path);
    int box = _BoxOpen(path.c_str());
    ASSERT_GT(box, 0);
    // Runs as a process of its own while this one holds the box. Its copy answers 65 because the
    // failed handle carries the open's reason.
    ProcessResult second = RunProcess(BOX_WRITER_PATH, {path, "1"}, dir.path());
    EXPECT_EQ(second.out, "open -65\ncopy 65\n");
    EXPECT_EQ(DumpBox(path), shown);
    EXPECT_EQ(_BoxClose(box), 0);
  }

  unlink(path.c_str());
  ProcessResult unclosed = RunProcess(BOX_WRITER_PATH, {path, "2"}, dir.path());
  EXPECT_EQ(unclosed.out, "open 1\ncopy 0\ncopy 0\n");
  // Card 65280 is the system card, still holding the second card's fields, as the writer stopped
  // without its delete reaching the file.
  EXPECT_EQ(DumpBox(path),
            "card 1\n  NAME \"card 1\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n"
            "card 2\n  NAME \"card 2\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n"
            "card 65280\n  NAME \"card 2\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n");
}

}  // namespace
