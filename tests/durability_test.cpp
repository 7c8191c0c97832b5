// The card-box library when the system says no: a sync that fails, a write
// of the meta slots torn by a power cut, a directory that cannot be synced,
// a kill between naming a new box and removing its temporary name, storage
// without unnamed files or hard links, and boxes the calls cannot make.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "box_helpers.h"
#include "format.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

const std::string kHooked = "LD_LIBRARY_PATH=" HOOKED_LIBRARY_DIR;

// The dump of card number as box_writer makes it.
std::string Card(int number) {
  return "card " + std::to_string(number) + "\n  NAME \"card " + std::to_string(number) +
         "\"\n  TELE \"" + std::to_string(number) + "\"\n  ATTR \"\\x00\"\n";
}

std::string Cards(int first, int last) {
  std::string cards;
  for (int i = first; i <= last; ++i) cards += Card(i);
  return cards;
}

// The system card as a copy leaves it until the next batch: a copy of card
// number.
std::string SystemCardAfter(int number) {
  return Card(number).replace(0, 5 + std::to_string(number).size(), "card 65280");
}

// A sync that fails (as Linux reports a failed writeback once, and lets the
// next sync succeed) leaves the box taking no more commits until it is
// closed and reopened: every call answers 0x0044, and so does the close.
// The sync runs beside the next commit, so the commit that finds it failed
// answers it, and its own batch is cut off again.  No meta slot ever names
// an end past the last sync that succeeded, so the disk as the failed sync
// left it (the bytes it should have written lost) opens with every card
// synced before.
TEST(FailedSyncTest, NoEndIsNamedPastIt) {
  TempDir dir;
  std::string copies = dir.path() + "/synced";
  ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);
  // A sync at each copy: the third, for card 3, fails; card 4 finds it.
  ProcessResult run = RunProcess(
      BOX_WRITER_PATH, {"out.box", "6", "close"}, dir.path(),
      {kHooked, "ZDTM_SYNC_BYTES=1", "ZDTM_FAIL_SYNC=3", "ZDTM_SYNC_COPY_DIR=" + copies});
  EXPECT_EQ(run.out, "open 1\ncopy 0\ncopy 0\ncopy 0\ncopy 68\ncopy 68\ncopy 68\nclose 68\n");
  std::vector<std::string> synced = Copies(copies);
  ASSERT_GE(synced.size(), 3u);
  EXPECT_EQ(synced.size(), 3u) << "no sync after the failed one";

  // The disk: the log as the second sync left it, the header as written last.
  std::string path = dir.path() + "/out.box";
  std::string image = ReadFile(path);
  const std::string &good = synced[1], &failed = synced[2];
  for (size_t at = zdtm::kHeaderSize; at < image.size(); ++at)
    if (at < failed.size() && failed[at] != (at < good.size() ? good[at] : '\0'))
      image[at] = at < good.size() ? good[at] : '\0';
  std::string image_path = dir.path() + "/image.box";
  WriteFile(image_path, image);
  EXPECT_EQ(DumpBox(image_path), Cards(1, 2) + SystemCardAfter(2));

  // Reopened (the failed sync's card still in memory, as the hook leaves
  // it), the box goes on after the cards that were kept.
  EXPECT_EQ(DumpBox(path), Cards(1, 3) + SystemCardAfter(3));
  run = RunProcess(BOX_WRITER_PATH, {"out.box", "2", "close"}, dir.path());
  EXPECT_EQ(run.out, "open 1\ncopy 0\ncopy 0\nclose 0\n");
  EXPECT_EQ(DumpBox(path).substr(Cards(1, 3).size(), 12), "card 4\n  NAM");
}

// A child forked while a sync is in flight has no sync thread: its exit,
// the library's destructors run, does not wait for a thread that is not
// there, and writes nothing; the parent's box goes on.  A child that goes
// on with the box cannot know whether that sync succeeded: the call that
// meets it answers 0x0044, as after a failed sync, and names no end (the
// parent then leaves without closing).
TEST(FailedSyncTest, ForkedWithASyncInFlight) {
  const struct {
    const char *name;
    std::vector<std::string> steps;
    std::string out, cards;
  } rows[] = {
      {"the child leaves", {"fork", "close"}, "child status 0\nclose 0\n", Cards(1, 2)},
      {"the child adds a card",
       {"fork-copy"},
       "child copy 68\nchild status 0\n",
       Cards(1, 2) + SystemCardAfter(2)},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<std::string> args = {"out.box", "2"};
    args.insert(args.end(), row.steps.begin(), row.steps.end());
    ProcessResult run = RunProcess(BOX_WRITER_PATH, args, dir.path(),
                                   {kHooked, "ZDTM_SYNC_BYTES=1", "ZDTM_SYNC_DELAY_MS=500"}, 20);
    EXPECT_EQ(run.out, "open 1\ncopy 0\ncopy 0\n" + row.out);
    EXPECT_EQ(DumpBox(dir.path() + "/out.box"), row.cards);
  }
}

// A sync that fails at close, and one that fails at open (cutting off a
// torn tail), answer 0x0044: a failure of the storage, not "not a box".
TEST(FailedSyncTest, AtCloseAndAtOpen) {
  TempDir dir;
  ProcessResult run = RunProcess(BOX_WRITER_PATH, {"out.box", "2", "close"}, dir.path(),
                                 {kHooked, "ZDTM_FAIL_SYNC=1"});
  EXPECT_EQ(run.out, "open 1\ncopy 0\ncopy 0\nclose 68\n");
  std::string path = dir.path() + "/out.box";
  EXPECT_EQ(DumpBox(path), Cards(1, 2));

  // A torn tail after the cards: cutting it off syncs.
  std::string box = ReadFile(path);
  WriteFile(path, box + std::string(100, '\x01'));
  run = RunProcess(BOX_WRITER_PATH, {"out.box", "0", "close"}, dir.path(),
                   {kHooked, "ZDTM_FAIL_SYNC=1"});
  EXPECT_EQ(run.out, "open -68\nclose 68\n");
  EXPECT_EQ(DumpBox(path), Cards(1, 2));
}

// The meta slots of the header at data: which of the two differ from old's.
int SlotsChanged(const std::string &old, const std::string &now) {
  int changed = 0;
  for (uint64_t slot : zdtm::kMetaSlotOffset)
    if (old.compare(slot, zdtm::kMetaSlotSize, now, slot, zdtm::kMetaSlotSize) != 0) ++changed;
  return changed;
}

// Between two syncs at most one meta slot is written, so that a write torn
// in pieces of any size leaves the other whole; every image of the header
// a power cut can leave, in pieces of 8 bytes, opens with every card synced.
// The runs: an import and its close; the open of the box cut short before
// its durable end, which gets its end named again, and its close; and the
// open of a box whose newer slot names an end inside a record (read by the
// older one), whose first slot written replaces the bad one.
TEST(TornSlotTest, NeverBothSlotsInFlight) {
  TempDir dir;
  std::string path = dir.path() + "/out.box";
  std::string image_path = dir.path() + "/image.box";
  const auto cut_short = [&path] {
    std::string closed = ReadFile(path);
    WriteFile(path, closed.substr(0, closed.size() - 5));
  };
  const auto end_inside_a_record = [&path] {
    std::string box = ReadFile(path);
    box.replace(zdtm::MetaSlotFor(4), zdtm::kMetaSlotSize, zdtm::EncodeMeta(4, box.size()));
    box.replace(zdtm::MetaSlotFor(5), zdtm::kMetaSlotSize, zdtm::EncodeMeta(5, box.size() - 3));
    WriteFile(path, box);
  };
  const struct {
    std::function<void()> prepare;
    const char *cards;
    std::string out;
  } runs[] = {
      {[] {}, "3", "open 1\ncopy 0\ncopy 0\ncopy 0\nclose 0\n"},
      {cut_short, "0", "open 1\nclose 0\n"},
      {end_inside_a_record, "0", "open 1\nclose 0\n"},
  };
  int images = 0;
  for (size_t run = 0; run < std::size(runs); ++run) {
    std::string copies = dir.path() + "/synced" + std::to_string(run);
    ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);
    runs[run].prepare();
    ProcessResult writer =
        RunProcess(BOX_WRITER_PATH, {"out.box", runs[run].cards, "close"}, dir.path(),
                   {kHooked, "ZDTM_SYNC_BYTES=1", "ZDTM_SYNC_COPY_DIR=" + copies});
    ASSERT_EQ(writer.out, runs[run].out);
    std::vector<std::string> states = Copies(copies);
    states.push_back(ReadFile(path));
    ASSERT_GE(states.size(), 3u);

    for (size_t i = 0; i + 1 < states.size(); ++i) {
      const std::string &old = states[i], &now = states[i + 1];
      SCOPED_TRACE("run " + std::to_string(run) + ", after sync " + std::to_string(i));
      EXPECT_LE(SlotsChanged(old, now), 1);
      WriteFile(image_path, old);
      const std::string shown = DumpBox(image_path);
      ASSERT_EQ(shown.rfind("error", 0), std::string::npos) << shown;
      std::vector<size_t> pieces;
      for (size_t at = zdtm::kMetaSlotOffset[0]; at < zdtm::kHeaderSize; at += 8)
        if (old.compare(at, 8, now, at, 8) != 0) pieces.push_back(at);
      for (unsigned subset = 0; subset < (1u << pieces.size()); ++subset) {
        std::string image = old;
        for (size_t p = 0; p < pieces.size(); ++p)
          if (subset & (1u << p)) image.replace(pieces[p], 8, now, pieces[p], 8);
        WriteFile(image_path, image);
        ASSERT_EQ(DumpBox(image_path).substr(0, shown.size()), shown) << "pieces " << subset;
        ++images;
      }
    }
  }
  RecordProperty("images", images);
}

// A box whose two slots both fail their crc is read from its first record
// by the torn-tail rules, and its writer names the end again.
TEST(TornSlotTest, BothSlotsDamaged) {
  TempDir dir;
  std::string path = dir.path() + "/out.box";
  ASSERT_EQ(RunProcess(BOX_WRITER_PATH, {"out.box", "3", "close"}, dir.path()).out,
            "open 1\ncopy 0\ncopy 0\ncopy 0\nclose 0\n");
  std::string box = ReadFile(path);
  for (uint64_t slot : zdtm::kMetaSlotOffset) box[slot + 3] ^= 0x10;
  WriteFile(path, box);
  EXPECT_EQ(DumpBox(path), Cards(1, 3));
  EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"out.box", "1", "close"}, dir.path()).out,
            "open 1\ncopy 0\nclose 0\n");
  EXPECT_TRUE(ClosedCleanly(ReadFile(path)));
  EXPECT_EQ(DumpBox(path),
            Cards(1, 3) + "card 4\n  NAME \"card 1\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n");
}

// A directory that cannot be opened (out of descriptors) or synced fails
// what made a name in it, since a power cut could take the name away: a
// new box, a version 1 box's conversion (whose new cards would otherwise
// go with the old file).
TEST(DirectorySyncTest, AFailureFailsTheNewName) {
  for (std::string how : {"open", "sync"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    std::vector<std::string> env = {kHooked, "ZDTM_FAIL_DIR_SYNC=" + how};
    EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"new.box", "1", "close"}, dir.path(), env).out,
              "open -68\ncopy 68\nclose 68\n");
    dir.Write("v1.box", ReadFile(TEST_DATA_DIR "/contacts.box"));
    const std::string cards = DumpBox(dir.path() + "/v1.box");
    EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"v1.box", "1", "close"}, dir.path(), env).out,
              "open -68\ncopy 68\nclose 68\n");
    EXPECT_EQ(DumpBox(dir.path() + "/v1.box"), cards);
    // Without the fault, both go on.
    EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"new.box", "1", "close"}, dir.path()).out,
              "open 1\ncopy 0\nclose 0\n");
    EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"v1.box", "1", "close"}, dir.path()).out,
              "open 1\ncopy 0\nclose 0\n");
  }
}

// Where there are no unnamed files, a new box is written under a
// temporary name and linked to its own; killed in between, its maker
// leaves the temporary name as a second hard link of the box, which the
// next writer removes, so that the box is compacted again.
TEST(NewBoxNameTest, KilledBetweenLinkAndUnlink) {
  TempDir dir;
  ProcessResult killed = RunProcess(BOX_WRITER_PATH, {"out.box", "0"}, dir.path(),
                                    {kHooked, "ZDTM_NO_TMPFILE=1", "ZDTM_KILL_AFTER_LINK=1"});
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  std::vector<std::string> files = FilesIn(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].substr(0, 10), ".zdtm-new-");
  // Another file of that name, not a link of the box, is left alone.
  dir.Write(".zdtm-new-abcdef", "someone's");
  EXPECT_EQ(
      RunProcess(BOX_WRITER_PATH, {"out.box", "20", "delete-below", "20", "close"}, dir.path())
          .out.substr(0, 7),
      "open 1\n");
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{".zdtm-new-abcdef", "out.box"}));
  EXPECT_LT(FileSize(dir.path() + "/out.box"), 200) << "compacted";
  EXPECT_EQ(DumpBox(dir.path() + "/out.box"), Card(20));
}

// Where there are neither unnamed files nor hard links (FAT: O_TMPFILE
// is not to be had, link answers EPERM), a new box is made under its own
// name and written there, and it is compacted as anywhere else.
TEST(NoLinksTest, ANewBoxIsMadeUnderItsOwnName) {
  TempDir dir;
  std::vector<std::string> env = {kHooked, "ZDTM_NO_LINKS=1"};
  EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"new.box", "2", "close"}, dir.path(), env).out,
            "open 1\ncopy 0\ncopy 0\nclose 0\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"new.box"});
  EXPECT_EQ(DumpBox(dir.path() + "/new.box"), Cards(1, 2));
  EXPECT_EQ(
      RunProcess(BOX_WRITER_PATH, {"new.box", "20", "delete-below", "22", "close"}, dir.path(), env)
          .out.substr(0, 7),
      "open 1\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"new.box"});
  EXPECT_LT(FileSize(dir.path() + "/new.box"), 300) << "compacted";
  EXPECT_EQ(DumpBox(dir.path() + "/new.box"),
            "card 22\n  NAME \"card 20\"\n  TELE \"20\"\n  ATTR \"\\x00\"\n");
}

// What a kill or a power cut leaves of such a creation - an empty file, a
// part of the header, the header with pieces not yet written - is an
// empty box: its writer writes the header.  A short file with any byte
// that the new box's header does not have there is not a box, and is left
// as it is.
TEST(NoLinksTest, ACreationCutShortIsANewBox) {
  const std::string header = zdtm::EncodeHeader(zdtm::kHeaderSize);
  std::string torn = header;
  std::fill(torn.begin() + 8, torn.begin() + 16, '\0');
  std::fill(torn.begin() + 64, torn.end(), '\0');
  const struct {
    const char *name;
    std::string file;
    bool new_box;
  } cases[] = {
      {"empty", "", true},
      {"first byte", header.substr(0, 1), true},
      {"fixed part and part of slot 0", header.substr(0, 40), true},
      {"torn in pieces of 8 bytes", torn, true},
      {"zero bytes", std::string(50, '\0'), true},
      {"another byte", "x", false},
      {"another version", header.substr(0, 8) + "\x03", false},
      {"a box cut short in its slots", header.substr(0, 40) + "\x01", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.path() + "/new.box";
    WriteFile(path, c.file);
    std::string shown = DumpBox(path);
    if (c.new_box)
      EXPECT_EQ(shown, "");
    else
      EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
    ProcessResult run = RunProcess(BOX_WRITER_PATH, {"new.box", "1", "close"}, dir.path());
    if (c.new_box) {
      EXPECT_EQ(run.out, "open 1\ncopy 0\nclose 0\n");
      EXPECT_EQ(DumpBox(path), Card(1));
    } else {
      EXPECT_EQ(run.out.substr(0, 6), "open -");
      EXPECT_EQ(ReadFile(path), c.file);
    }
  }
}

}  // namespace
