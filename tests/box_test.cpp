// The box file: recovery from torn tails, refusal of corrupt files,
// compaction and the names that reach the box, a box renamed under its
// writer, and how much room cards take.

#include "box.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "box_file.h"
#include "box_helpers.h"
#include "dump_format.h"
#include "format.h"
#include "new_box_file.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

const char kTwoCards[] =
    "card 1\n  NAME \"one\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n"
    "card 2\n  NAME \"two\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n"
    "card 65280\n  NAME \"two\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n";

// Adds a card as boxfill does.
void AddBoxCard(zdtm::Box *box, const std::string &name, const std::string &phone) {
  ASSERT_EQ(AddCardTo(box, {{Tag("NAME"), name}, {Tag("TELE"), phone}}), 0);
}

// A box of three cards; *before_last is the end of its committed log before
// the third card's batch, *last the end after it.
std::string ThreeCardBox(const TempDir &dir, long *before_last, long *last) {
  std::string path = dir.path() + "/three.box";
  zdtm::OpenError error;
  std::unique_ptr<zdtm::Box> box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
  AddBoxCard(box.get(), "one", "1");
  AddBoxCard(box.get(), "two", "2");
  *before_last = static_cast<long>(box->size());
  AddBoxCard(box.get(), "three", "3");
  *last = static_cast<long>(box->size());
  EXPECT_EQ(box->Close(), 0);
  return ReadFile(path);
}

// The box as a power cut or a kill leaves it when it was last synced
// before its last batch: its header names that point as the durable end.
std::string SyncedBefore(std::string box, long durable_end) {
  return box.replace(0, zdtm::kHeaderSize, zdtm::EncodeHeader(static_cast<uint64_t>(durable_end)));
}

TEST(BoxRecoveryTest, TruncatedInsideTheLastBatch) {
  TempDir dir;
  long before_last = 0, last = 0;
  std::string box = ThreeCardBox(dir, &before_last, &last);
  std::string path = dir.path() + "/cut.box";
  box = SyncedBefore(box, before_last);
  ASSERT_LT(before_last, last);
  for (long cut = before_last; cut < last; ++cut) {
    WriteFile(path, box.substr(0, static_cast<size_t>(cut)));
    ASSERT_EQ(DumpBox(path), kTwoCards) << "cut at " << cut;
    ASSERT_EQ(FileSize(path), cut) << "a reader never cuts";
    int handle = _BoxOpen(path.c_str());
    ASSERT_GT(handle, 0) << cut;
    EXPECT_EQ(_BoxClose(handle), 0);
    ASSERT_EQ(FileSize(path), before_last) << "a writer cuts the torn tail";
    ASSERT_EQ(DumpBox(path), kTwoCards);
  }
}

// The cards of a dump other than the system card, which a box cut short
// may hold in an earlier state.
std::string WithoutSystemCard(const std::string &dump) {
  return dump.substr(0, dump.find("card 65280\n"));
}

// A closed box cut short anywhere (truncated by another program, or a copy
// that stopped part way) loses what the cut took and nothing else: it
// opens with the batches it holds whole, and a writer goes on from there.
TEST(BoxRecoveryTest, ClosedBoxCutShortKeepsItsWholeBatches) {
  TempDir dir;
  long before_last = 0, last = 0;
  std::string box = ThreeCardBox(dir, &before_last, &last);
  const std::string all = WithoutSystemCard(DumpBox(dir.path() + "/three.box"));
  std::string path = dir.path() + "/cut.box";
  for (size_t cut = zdtm::kHeaderSize; cut < box.size(); ++cut) {
    WriteFile(path, box.substr(0, cut));
    std::string shown = DumpBox(path);
    ASSERT_EQ(shown.rfind("error", 0), std::string::npos) << "cut at " << cut << ": " << shown;
    shown = WithoutSystemCard(shown);
    ASSERT_EQ(all.compare(0, shown.size(), shown), 0) << "cut at " << cut << ":\n" << shown;
    int handle = _BoxOpen(path.c_str());
    ASSERT_GT(handle, 0) << cut;
    ASSERT_EQ(AddCard(handle, "four", "4"), 0) << cut;
    ASSERT_EQ(_BoxClose(handle), 0) << cut;
    std::string after = WithoutSystemCard(DumpBox(path));
    ASSERT_EQ(after.compare(0, shown.size(), shown), 0) << cut;
    ASSERT_NE(after.find("NAME \"four\""), std::string::npos) << cut;
  }
}

// The offsets at which the records of a box start, and its end.
std::vector<size_t> RecordStarts(const std::string &box) {
  std::vector<size_t> starts;
  for (size_t at = zdtm::kHeaderSize; at < box.size();) {
    starts.push_back(at);
    at += zdtm::kFrameSize + zdtm::DecodeFixed32(reinterpret_cast<const uint8_t *>(&box[at + 4]));
  }
  return starts;
}

// A box whose last writer closed it, and one a compaction wrote afresh at
// its close: both are synced to their end.
struct ClosedBox {
  const char *name;
  std::function<std::string(const TempDir &dir)> make;
};

void PrintTo(const ClosedBox &c, std::ostream *os) { *os << c.name; }

const ClosedBox kClosedBoxes[] = {
    {"closed after three cards",
     [](const TempDir &dir) {
       long before_last = 0, last = 0;
       return ThreeCardBox(dir, &before_last, &last);
     }},
    {"compacted at its close",
     [](const TempDir &dir) {
       std::string path = dir.path() + "/compacted.box";
       zdtm::OpenError error;
       std::unique_ptr<zdtm::Box> box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
       for (int i = 0; i < 20; ++i) AddBoxCard(box.get(), "name " + std::to_string(i), "1");
       for (uint16_t n = 1; n <= 17; ++n) EXPECT_EQ(box->Delete(n), 0);
       int compaction = -1;
       EXPECT_EQ(box->Close(&compaction), 0);
       EXPECT_EQ(compaction, 0);
       return ReadFile(path);
     }},
};

class FlippedByteTest : public testing::TestWithParam<ClosedBox> {};

TEST_P(FlippedByteTest, IsNeverShownAsAValue) {
  TempDir dir;
  const std::string box = GetParam().make(dir);
  std::string path = dir.path() + "/flipped.box";
  WriteFile(path, box);
  const std::string cards = DumpBox(path);
  ASSERT_EQ(cards.rfind("card ", 0), 0u) << cards;
  std::vector<size_t> starts = RecordStarts(box);
  for (size_t at = 0; at < box.size(); ++at) {
    std::string flipped = box;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    WriteFile(path, flipped);
    std::string expected;
    if (at < zdtm::kFixedHeaderSize) {
      expected = "error: not a box";
    } else if (at < zdtm::kHeaderSize) {
      expected = cards;  // reserved bytes, or one meta slot: the other names the same end
    } else {
      // A closed box is synced to its end: every record must check out,
      // and the one changed is named.
      size_t record = *(std::upper_bound(starts.begin(), starts.end(), at) - 1);
      expected = "error: corrupt at byte offset " + std::to_string(record);
    }
    ASSERT_EQ(DumpBox(path), expected) << "byte " << at;
    int handle = _BoxOpen(path.c_str());
    if (expected == cards) {
      ASSERT_GT(handle, 0) << at;
      EXPECT_EQ(_BoxClose(handle), 0);
      // The writer's close names the end in both slots again.
      EXPECT_TRUE(ClosedCleanly(ReadFile(path))) << at;
    } else {
      EXPECT_LT(handle, 0) << at;
      ASSERT_TRUE(ReadFile(path) == flipped) << "a refused box is left as it was";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boxes, FlippedByteTest, testing::ValuesIn(kClosedBoxes), RowName());

TEST(BoxCompactionTest, DeadRecordsAreDroppedOnClose) {
  TempDir dir;
  std::string path = dir.path() + "/c.box";
  int box = _BoxOpen(path.c_str());
  for (int i = 0; i < 100; ++i) AddCard(box, "name " + std::to_string(i), std::string(200, 'p'));
  for (unsigned short n = 1; n <= 90; ++n) EXPECT_EQ(_CardDelete(box, n), 0);
  EXPECT_EQ(_BoxClose(box), 0);
  long compacted = FileSize(path);
  EXPECT_LT(compacted, 100 * 220 / 5);
  std::string dump = DumpBox(path);
  EXPECT_EQ(dump.find("card 90\n"), std::string::npos);
  EXPECT_NE(dump.find("card 91\n  NAME \"name 90\"\n"), std::string::npos);

  box = _BoxOpen(path.c_str());
  EXPECT_EQ(AddCard(box, "again", "1"), 0);
  EXPECT_EQ(_BoxClose(box), 0);
  EXPECT_NE(DumpBox(path).find("card 1\n  NAME \"again\"\n"), std::string::npos);
}

// Compaction writes a card whose last value is empty with that value at
// its record's end, where the next card's record begins; a later card
// sharing the empty value refers to it there, and the box reads back.
TEST(BoxCompactionTest, SharedEmptyValueAtARecordsEnd) {
  TempDir dir;
  std::string path = dir.path() + "/c.box";
  int box = _BoxOpen(path.c_str());
  TestKey one(1, "NAME"), two(2, "NAME"), dead(9, "NAME");
  ASSERT_EQ(_CardCreate(box, one.bytes), 0);
  ASSERT_EQ(_CardWrite(box, one.bytes, "x", 1), 0);
  ASSERT_EQ(_CardCreate(box, two.bytes), 0);
  ASSERT_EQ(_CardWrite(box, two.bytes, "y", 1), 0);
  ASSERT_EQ(_CardCreate(box, dead.bytes), 0);
  const std::string weight(10000, 'z');
  ASSERT_EQ(_CardWrite(box, dead.bytes, weight.data(), weight.size()), 0);
  ASSERT_EQ(_BoxClose(box), 0);

  box = _BoxOpen(path.c_str());
  TestKey note(1, "NOTE");
  ASSERT_EQ(_CardWrite(box, note.bytes, "", 0), 0);  // card 1 listed, NOTE last
  unsigned short copy = 3;
  ASSERT_EQ(_CardCopy(box, 1, &copy), 0);  // card 3 shares NOTE
  ASSERT_EQ(_CardDelete(box, 9), 0);
  ASSERT_EQ(_BoxClose(box), 0);
  EXPECT_LT(FileSize(path), 1000) << "compacted";

  EXPECT_EQ(DumpBox(path),
            "card 1\n  NAME \"x\"\n  NOTE \"\"\ncard 2\n  NAME \"y\"\n"
            "card 3\n  NAME \"x\"\n  NOTE \"\"\n");
  box = _BoxOpen(path.c_str());
  ASSERT_GT(box, 0);
  EXPECT_EQ(_BoxClose(box), 0);
}

// A box of 20 cards of which 19 are deleted, open in *box for writing, so
// that closing it compacts it.
void MostlyDeadBox(const std::string &path, std::unique_ptr<zdtm::Box> *box) {
  zdtm::OpenError error;
  *box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(*box) << error.message;
  for (int i = 0; i < 20; ++i) AddBoxCard(box->get(), "name " + std::to_string(i), "1");
  for (uint16_t n = 1; n <= 19; ++n) ASSERT_EQ((*box)->Delete(n), 0);
}

const char kLeft[] = "card 20\n  NAME \"name 19\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n";

struct stat StatOf(const std::string &path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// A compaction that cannot make its new file leaves the box as it was, is
// no error for Close's result code, and says why to Close's caller.  Here
// a directory has the name that the new file takes before it is renamed
// into place, and it is not removed.
TEST(BoxCompactionTest, FailureIsReportedAndLeavesTheBox) {
  TempDir dir;
  std::string path = dir.path() + "/c.box";
  std::unique_ptr<zdtm::Box> box;
  MostlyDeadBox(path, &box);
  if (HasFatalFailure()) return;
  std::string in_the_way = zdtm::ReplacementName(path, StatOf(path).st_ino);
  ASSERT_EQ(mkdir(in_the_way.c_str(), 0700), 0);
  int compaction = 0;
  EXPECT_EQ(box->Close(&compaction), 0);
  EXPECT_EQ(compaction, EEXIST);
  EXPECT_EQ(DumpBox(path), kLeft);
  EXPECT_TRUE(S_ISDIR(StatOf(in_the_way).st_mode));

  // With the name free, the box compacts.
  ASSERT_EQ(rmdir(in_the_way.c_str()), 0);
  long before = FileSize(path);
  zdtm::OpenError error;
  box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(box) << error.message;
  compaction = -1;
  EXPECT_EQ(box->Close(&compaction), 0);
  EXPECT_EQ(compaction, 0);
  EXPECT_LT(FileSize(path), before);
  EXPECT_EQ(DumpBox(path), kLeft);
}

// Boxes with names as long as a directory entry can be: created, written
// and compacted.
TEST(BoxCompactionTest, LongNames) {
  TempDir dir;
  for (size_t length : {245, 250, 255}) {
    SCOPED_TRACE(length);
    std::string path = dir.path() + "/" + std::string(length - 4, 'b') + ".box";
    std::unique_ptr<zdtm::Box> box;
    MostlyDeadBox(path, &box);
    if (HasFatalFailure()) return;
    long before = FileSize(path);
    int compaction = -1;
    EXPECT_EQ(box->Close(&compaction), 0);
    EXPECT_EQ(compaction, 0);
    EXPECT_LT(FileSize(path), before);
    EXPECT_EQ(DumpBox(path), kLeft);
  }
  // Nothing else is left in the directory.
  int entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path())) (void)entry, ++entries;
  EXPECT_EQ(entries, 3);
}

// A compaction keeps the box the same file to every name that reaches it,
// with its owner, group and mode, or leaves it as it is.
TEST(BoxCompactionTest, KeepsTheBoxToEveryName) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir.path() + "/real").c_str(), 0755), 0);
  const std::string real = dir.path() + "/real/r.box";
  struct Row {
    std::string name;
    std::string open_as;                 // the path the box is opened by
    std::function<void()> prepare;       // after the cards, before the close
    int compaction = 0;                  // Close's report
    std::vector<std::string> same_file;  // names that must reach the box
  };
  const std::string link = dir.path() + "/link.box";
  const std::string relative_link = dir.path() + "/real/rel.box";
  const std::string other_name = dir.path() + "/hard.box";
  std::vector<Row> rows(4);
  rows[0].name = "through a symlink";
  rows[0].open_as = link;
  rows[0].prepare = [&] { ASSERT_EQ(symlink("real/r.box", link.c_str()), 0); };
  rows[0].same_file = {link, real};
  rows[1].name = "through a relative symlink in the box's directory";
  rows[1].open_as = relative_link;
  rows[1].prepare = [&] { ASSERT_EQ(symlink("r.box", relative_link.c_str()), 0); };
  rows[1].same_file = {relative_link, real};
  rows[2].name = "with a second hard link";
  rows[2].open_as = real;
  rows[2].prepare = [&] { ASSERT_EQ(::link(real.c_str(), other_name.c_str()), 0); };
  rows[2].compaction = EMLINK;
  rows[2].same_file = {real, other_name};
  rows[3].name = "with its mode";
  rows[3].open_as = real;
  rows[3].prepare = [&] { ASSERT_EQ(chmod(real.c_str(), 0604), 0); };
  rows[3].same_file = {real};
  if (geteuid() == 0) {
    rows.emplace_back();
    rows.back().name = "owned by another user, compacted by root";
    rows.back().open_as = real;
    rows.back().prepare = [&] { ASSERT_EQ(chown(real.c_str(), 4321, 4322), 0); };
    rows.back().same_file = {real};
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string &name : {real, link, relative_link, other_name}) unlink(name.c_str());
    WriteFile(real, MakeBox(""));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    row.prepare();
    struct stat before = StatOf(real);
    long size_before = 0;
    {
      std::unique_ptr<zdtm::Box> box;
      MostlyDeadBox(row.open_as, &box);
      if (HasFatalFailure()) return;
      size_before = static_cast<long>(box->size());
      int compaction = -1;
      EXPECT_EQ(box->Close(&compaction), 0);
      EXPECT_EQ(compaction, row.compaction);
    }
    struct stat after = StatOf(real);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (row.compaction == 0)
      EXPECT_LT(after.st_size, size_before);
    else
      EXPECT_EQ(after.st_ino, before.st_ino);
    for (const std::string &name : row.same_file) {
      EXPECT_EQ(StatOf(name).st_ino, after.st_ino) << name;
      EXPECT_EQ(DumpBox(name), kLeft) << name;
    }
    if (row.open_as == link) {
      struct stat info;
      ASSERT_EQ(lstat(link.c_str(), &info), 0);
      EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the symlink stays a symlink";
    }
  }
}

// A writer converts a version 1 box the way a compaction writes a box: it
// keeps the box's names and mode.  One with another hard link is not
// converted, so not opened for writing, and is read as it was.
TEST(BoxCompactionTest, VersionOneConversionKeepsTheBoxToEveryName) {
  TempDir dir;
  const std::string v1 = ReadFile(TEST_DATA_DIR "/contacts.box");
  const std::string shown = DumpBox(TEST_DATA_DIR "/contacts.box");
  const std::string real = dir.path() + "/v1.box", link = dir.path() + "/link.box";
  WriteFile(real, v1);
  ASSERT_EQ(chmod(real.c_str(), 0604), 0);
  ASSERT_EQ(symlink("v1.box", link.c_str()), 0);
  int box = _BoxOpen(link.c_str());
  ASSERT_GT(box, 0);
  EXPECT_EQ(_BoxClose(box), 0);
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadFile(real)[8], zdtm::kVersion);
  EXPECT_EQ(StatOf(real).st_mode & 07777, 0604u);
  EXPECT_EQ(DumpBox(link), shown);

  const std::string linked = dir.path() + "/linked.box", second = dir.path() + "/second.box";
  WriteFile(linked, v1);
  ASSERT_EQ(::link(linked.c_str(), second.c_str()), 0);
  EXPECT_EQ(_BoxOpen(linked.c_str()), -ZDTM_PROTECTED);
  EXPECT_EQ(ReadFile(linked), v1);
  EXPECT_EQ(DumpBox(second), shown);
}

// A box renamed away or replaced while open: the close reports it and
// replaces nothing, and the cards committed are in the file it opened.
TEST(BoxInterferenceTest, PathNoLongerNamesTheBox) {
  TempDir dir;
  const std::string path = dir.path() + "/c.box";
  const std::string moved = dir.path() + "/moved.box";
  const std::string other = MakeBox("");
  const struct {
    const char *name;
    bool replaced;
  } rows[] = {{"renamed away", false}, {"replaced by another file", true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    unlink(path.c_str());
    int box = _BoxOpen(path.c_str());
    ASSERT_GT(box, 0);
    for (int i = 0; i < 20; ++i) AddCard(box, "name " + std::to_string(i), "1");
    for (unsigned short n = 1; n <= 19; ++n) ASSERT_EQ(_CardDelete(box, n), 0);
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    if (row.replaced) WriteFile(path, other);
    EXPECT_EQ(_BoxClose(box), ZDTM_FILE_NOT_FOUND);
    EXPECT_EQ(DumpBox(moved), kLeft);
    EXPECT_EQ(ReadFile(path), row.replaced ? other : "");
  }
}

// A reader takes no lock and keeps the box as it read it, while a writer
// beside it cuts a torn tail, adds cards, gives back reserved space and
// compacts the box.
TEST(BoxReaderTest, KeepsItsViewBesideAWriter) {
  TempDir dir;
  const std::string path = dir.path() + "/c.box";
  {
    std::unique_ptr<zdtm::Box> box;
    MostlyDeadBox(path, &box);
    if (HasFatalFailure()) return;
    ASSERT_EQ(box->Close(nullptr), 0);
  }
  WriteFile(path, ReadFile(path) + std::string(100, '\0'));  // a torn tail
  std::string message;
  zdtm::reader::Box reader = zdtm::reader::Box::Open(path, &message);
  ASSERT_TRUE(reader) << message;

  zdtm::OpenError error;
  std::unique_ptr<zdtm::Box> writer = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(writer) << error.message;
  for (int i = 0; i < 30; ++i) AddBoxCard(writer.get(), "more " + std::to_string(i), "2");
  for (uint16_t n = 1; n <= 30; ++n) ASSERT_EQ(writer->Delete(n), 0);
  int compaction = -1;
  ASSERT_EQ(writer->Close(&compaction), 0);
  ASSERT_EQ(compaction, 0);
  EXPECT_EQ(DumpBox(path), "card 31\n  NAME \"more 29\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n");

  std::string view;
  ASSERT_TRUE(boxtools::AppendCards(reader, &view));
  EXPECT_EQ(view, kLeft);
}

TEST(BoxSizeTest, ValuesAreWrittenOnce) {
  TempDir dir;
  std::string path = dir.path() + "/s.box";
  int box = _BoxOpen(path.c_str());
  long payload = 0;
  static const char kZero = 0;
  for (int card = 0; card < 200; ++card) {
    _CardDelete(box, 0xFF00);
    TestKey key(0xFF00, "\0\0\0\0");
    ASSERT_EQ(_CardCreate(box, key.bytes), 0);
    for (int field = 0; field < 10; ++field) {
      std::string tag = "F00" + std::to_string(field);
      std::string value(16, static_cast<char>('a' + field));
      TestKey k(0xFF00, tag.c_str());
      ASSERT_EQ(_CardWrite(box, k.bytes, value.data(), 16), 0);
      payload += 4 + 16;
    }
    TestKey attr(0xFF00, "ATTR");
    ASSERT_EQ(_CardWrite(box, attr.bytes, &kZero, 1), 0);
    payload += 5;
    unsigned short id = 0;
    ASSERT_EQ(_CardCopy(box, 0xFF00, &id), 0);
    _CardDelete(box, 0xFF00);
  }
  EXPECT_EQ(_BoxClose(box), 0);
  EXPECT_LE(FileSize(path), payload * 13 / 10) << "payload " << payload;
}

// The card in a box opened for reading, as tag and value pairs; empty when
// it is not there.
TestFields CardOf(const zdtm::reader::Box &box, uint16_t number) {
  TestFields out;
  zdtm::reader::FieldCursor fields(box);
  if (!fields.Start(number)) return out;
  zdtm::reader::Field field;
  int step;
  while ((step = fields.Next(&field)) == 1) {
    std::string value(field.length, '\0');
    if (field.length > 0 &&
        box.Read(field, 0, &value[0], value.size()) != static_cast<long>(field.length))
      return {};
    uint32_t tag;
    std::memcpy(&tag, field.tag, 4);
    out.emplace_back(tag, value);
  }
  return step == 0 ? out : TestFields{};
}

// A value copied to many cards lies in the file once: the copies are not
// counted as its size again, so that closing does not take the box for
// mostly dead, and a compaction keeps it once.  The card copied is kept as
// its record (written whole), or as a list of fields (given its value
// after it was written, so that its copies list the same value).
TEST(BoxSizeTest, CopiesShareTheirValue) {
  const std::string big(1 << 20, 'v');
  const TestFields card = {{Tag("DATA"), big}};
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "a card given its value later" : "a card written whole");
    TempDir dir;
    std::string path = dir.path() + "/copies.box";
    // A dead card of 3 MiB, to be deleted, makes the second close compact.
    int box = _BoxOpen(path.c_str());
    BoxHandle handle{box};
    ASSERT_EQ(handle.Create(1), 0);
    ASSERT_EQ(handle.Write(1, Tag("DEAD"), std::string(3 << 20, 'd').data(), 3 << 20), 0);
    if (listed) {
      ASSERT_EQ(handle.Create(2), 0);
    }
    ASSERT_EQ(_BoxClose(box), 0);

    box = _BoxOpen(path.c_str());
    handle.box = box;
    if (!listed) {
      ASSERT_EQ(handle.Create(2), 0);
    }
    ASSERT_EQ(handle.Write(2, Tag("DATA"), big.data(), static_cast<uint32_t>(big.size())), 0);
    for (int i = 0; i < 300; ++i) {
      uint16_t id = 0;
      ASSERT_EQ(handle.Copy(2, &id), 0);
    }
    ASSERT_EQ(handle.Delete(1), 0);
    ASSERT_EQ(_BoxClose(box), 0);
    const long kNear = (1 << 20) + (1 << 16);
    for (int close = 0; close < 3; ++close) {
      EXPECT_LT(FileSize(path), kNear) << "after close " << close;
      std::string message;
      zdtm::reader::Box reader = zdtm::reader::Box::Open(path, &message);
      ASSERT_TRUE(reader) << message;
      // The copies took the numbers from 3 on; the dead card 1 is gone.
      EXPECT_FALSE(reader.Has(1));
      EXPECT_FALSE(reader.Has(303));
      for (uint16_t n : {2, 3, 150, 302}) EXPECT_TRUE(CardOf(reader, n) == card) << n;
      reader = zdtm::reader::Box();
      box = _BoxOpen(path.c_str());
      ASSERT_GT(box, 0);
      ASSERT_EQ(_BoxClose(box), 0);
    }
  }
}

// A value of the longest length a field holds goes into a card, and a
// reader and the next writer read the box back with it whole.
TEST(BoxSizeTest, TheLongestValue) {
  TempDir dir;
  std::string path = dir.path() + "/longest.box";
  const TestFields card = {{Tag("LONG"), std::string(zdtm::kMaxValueLength, 'l')},
                           {Tag("ATTR"), std::string(1, '\0')}};
  int box = _BoxOpen(path.c_str());
  BoxHandle handle{box};
  ASSERT_EQ(AddCardTo(&handle, {card[0]}), 0);
  ASSERT_EQ(_BoxClose(box), 0);
  std::string message;
  zdtm::reader::Box reader = zdtm::reader::Box::Open(path, &message);
  ASSERT_TRUE(reader) << message;
  EXPECT_TRUE(CardOf(reader, 1) == card);
  reader = zdtm::reader::Box();
  box = _BoxOpen(path.c_str());
  ASSERT_GT(box, 0);
  EXPECT_EQ(_BoxClose(box), 0);
}

// Running short of memory for one large card costs that card only: the
// call that answers ZDTM_NO_MEMORY leaves the box as it was before it, and
// the cards after it go in.  The limit is RLIMIT_AS, set in a child.
struct MemoryCase {
  const char *name;
  bool rewritten;  // the large value is written over a small one first
};

void PrintTo(const MemoryCase &c, std::ostream *os) { *os << c.name; }

class BoxMemoryTest : public testing::TestWithParam<MemoryCase> {};

constexpr int kLimitNotInForce = 77;

// The child's part: ten small cards with the large one after the fifth.
// Exits 0 when the large card went in, 1 when it answered ZDTM_NO_MEMORY,
// and another status when anything else failed.
[[noreturn]] void PutCardsUnderALimit(const std::string &path, bool rewritten) {
  const std::string large(48 << 20, 'L');
  int box = _BoxOpen(path.c_str());
  BoxHandle handle{box};
  auto small = [&handle](int i) {
    return AddCardTo(&handle, {{Tag("NAME"), "small " + std::to_string(i)}});
  };
  for (int i = 0; i < 5; ++i)
    if (small(i) != 0) _exit(10 + i);
  long pages = 0;
  FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
  std::fclose(statm);
  rlim_t limit =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
  struct rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(kLimitNotInForce);
  void *probe = std::malloc(size_t{160} << 20);
  if (probe != nullptr) _exit(kLimitNotInForce);  // as under an emulator

  handle.Delete(0xFF00);
  if (handle.Create(0xFF00) != 0) _exit(4);
  if (rewritten) handle.Write(0xFF00, Tag("NAME"), "small", 5);
  int written =
      handle.Write(0xFF00, Tag("NAME"), large.data(), static_cast<uint32_t>(large.size()));
  uint16_t id = 0;
  int copied = handle.Copy(0xFF00, &id);
  handle.Delete(0xFF00);
  if (written != 0 || (copied != 0 && copied != ZDTM_NO_MEMORY)) _exit(5);
  for (int i = 5; i < 10; ++i)
    if (small(i) != 0) _exit(10 + i);
  if (_BoxClose(box) != 0) _exit(6);
  _exit(copied == 0 ? 0 : 1);
}

TEST_P(BoxMemoryTest, OnlyTheLargeCardFails) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "RLIMIT_AS cannot work beside AddressSanitizer's shadow memory";
#endif
  // Under an emulator the address space is the emulator's, not the program's.
  if (std::getenv("BOXFILL_TEST_EMULATOR") != nullptr)
    GTEST_SKIP() << "RLIMIT_AS does not limit a program under an emulator";
  TempDir dir;
  std::string path = dir.path() + "/memory.box";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) PutCardsUnderALimit(path, GetParam().rewritten);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == kLimitNotInForce) GTEST_SKIP() << "RLIMIT_AS is not in force here";
  ASSERT_LE(WEXITSTATUS(status), 1) << "status " << WEXITSTATUS(status);
  bool large_in = WEXITSTATUS(status) == 0;
  if (GetParam().rewritten) {
    EXPECT_FALSE(large_in) << "the limit was meant to stop it";
  }

  std::string message;
  zdtm::reader::Box box = zdtm::reader::Box::Open(path, &message);
  ASSERT_TRUE(box) << message;
  EXPECT_FALSE(box.Has(0xFF00)) << "no system card is left behind";
  uint16_t number = 1;
  for (int i = 0; i < 10; ++i, ++number) {
    if (i == 5 && large_in) {
      TestFields large = CardOf(box, number++);
      ASSERT_EQ(large.size(), 1u);
      EXPECT_EQ(large[0].second.size(), size_t{48} << 20);
    }
    EXPECT_EQ(CardOf(box, number), (TestFields{{Tag("NAME"), "small " + std::to_string(i)},
                                               {Tag("ATTR"), std::string(1, '\0')}}))
        << number;
  }
  EXPECT_FALSE(box.Has(number));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxMemoryTest,
                         testing::Values(MemoryCase{"written_once", false},
                                         MemoryCase{"written_over_a_small_value", true}),
                         [](const testing::TestParamInfo<MemoryCase> &row) {
                           return std::string(row.param.name);
                         });

}  // namespace
