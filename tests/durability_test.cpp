// The card-box library when the system says no: a sync that fails, a write
// of the meta slots torn by a power cut, a directory that cannot be synced,
// a kill between naming a new box and removing its temporary name, storage
// without unnamed files or hard links, and boxes the calls cannot make.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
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

// A dump without the system card a copy leaves after the cards until the
// next batch.
std::string WithoutSystemCard(const std::string &dump) {
  return dump.substr(0, dump.find("card 65280\n"));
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

// After a sync that failed (an I/O error, or no room on storage that
// reports it at the sync), Linux leaves the pages it could not write clean
// in the page cache: the next writer in the same boot reads the cards from
// there, while the disk holds the old bytes, and a sync of its own does not
// write them.  So it writes what lies past the durable end again before
// any meta slot names an end past it: a power cut after it keeps every
// card, and one at any sync before keeps every card synced.
TEST(FailedSyncTest, TheNextWriterWritesTheUnsyncedTailAgain) {
  for (std::string error : {"EIO", "ENOSPC", "EDQUOT"}) {
    SCOPED_TRACE(error);
    TempDir dir;
    const std::string first = dir.path() + "/first", second = dir.path() + "/second";
    ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    // A sync every 8 KiB; the second fails.
    ProcessResult run =
        RunProcess(BOX_WRITER_PATH, {"out.box", "600", "close"}, dir.path(),
                   {kHooked, "ZDTM_SYNC_BYTES=16384", "ZDTM_FAIL_SYNC=2",
                    "ZDTM_FAIL_SYNC_ERRNO=" + error, "ZDTM_SYNC_COPY_DIR=" + first});
    ASSERT_EQ(run.out.substr(run.out.size() - 9), "close 68\n");
    run = RunProcess(BOX_WRITER_PATH, {"out.box", "300", "close"}, dir.path(),
                     {kHooked, "ZDTM_SYNC_BYTES=16384", "ZDTM_SYNC_COPY_DIR=" + second});
    ASSERT_EQ(run.out.substr(run.out.size() - 8), "close 0\n");
    ASSERT_EQ(run.out.find("copy 68"), std::string::npos);
    const std::string path = dir.path() + "/out.box", image = dir.path() + "/image.box";
    const std::string cards = DumpBox(path);

    Disk disk(zdtm::EncodeHeader(zdtm::kHeaderSize));
    disk.SyncAll(first, {1});
    WriteFile(image, disk.bytes());
    const std::string synced = WithoutSystemCard(DumpBox(image));
    ASSERT_EQ(synced.rfind("error", 0), std::string::npos) << synced;
    ASSERT_GE(synced.size(), Cards(1, 50).size()) << "the first good sync's cards";
    disk.SyncAll(second, {}, [&](size_t sync) {
      WriteFile(image, disk.bytes());
      EXPECT_EQ(DumpBox(image).substr(0, synced.size()), synced) << "at sync " << sync;
    });
    WriteFile(image, disk.bytes());
    EXPECT_TRUE(DumpBox(image) == cards) << DumpBox(image).substr(0, 200);
  }
}

// A child forked during an import shares the box's file, its lock and the
// mapping of its end with its parent: every call it makes on the box
// answers 0x0041 and touches nothing, its close included, so that its
// parent goes on, every image a power cut leaves at a sync holds what the
// parent synced, and the lock stays the parent's.
TEST(ForkedChildTest, TouchesNothingOfTheBox) {
  TempDir dir;
  const std::string copies = dir.path() + "/synced";
  ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);
  ProcessResult run =
      RunProcess(BOX_WRITER_PATH, {"out.box", "20", "fork-calls", "more", "20", "close"},
                 dir.path(), {kHooked, "ZDTM_SYNC_BYTES=512", "ZDTM_SYNC_COPY_DIR=" + copies});
  std::string copied;
  for (int i = 0; i < 20; ++i) copied += "copy 0\n";
  EXPECT_EQ(run.out, "open 1\n" + copied + "child 65 65 65 65 65 -65\nchild status 0\n" + copied +
                         "close 0\n");
  const std::string path = dir.path() + "/out.box", image = dir.path() + "/image.box";
  EXPECT_EQ(DumpBox(path), Cards(1, 40));
  Disk disk(zdtm::EncodeHeader(zdtm::kHeaderSize));
  size_t shown = 0;
  disk.SyncAll(copies, {}, [&](size_t sync) {
    WriteFile(image, disk.bytes());
    const std::string cards = WithoutSystemCard(DumpBox(image));
    EXPECT_EQ(Cards(1, 40).substr(0, cards.size()), cards) << "at sync " << sync;
    EXPECT_GE(cards.size(), shown);
    shown = cards.size();
  });
  EXPECT_EQ(DumpBox(image), Cards(1, 40));
}

// A child forked while a sync is in flight has no sync thread: its exit,
// the library's destructors run, does not wait for a thread that is not
// there, and writes nothing; the parent's box goes on.  A child that makes
// every call on the box meanwhile cannot know whether that sync succeeded:
// each call answers 0x0041, names no end, and the parent closes as usual.
TEST(FailedSyncTest, ForkedWithASyncInFlight) {
  const struct {
    const char *name;
    std::vector<std::string> steps;
    std::string out, cards;
  } rows[] = {
      {.name = "the child leaves",
       .steps = {"fork", "close"},
       .out = "child status 0\nclose 0\n",
       .cards = Cards(1, 2)},
      {.name = "the child calls on the box",
       .steps = {"fork-calls", "close"},
       .out = "child 65 65 65 65 65 -65\nchild status 0\nclose 0\n",
       .cards = Cards(1, 2)},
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
// older one), a card and the close, whose first slot written replaces the
// bad one.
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
    const char *name;
    std::function<void()> prepare;
    const char *cards;
    std::string out;
  } runs[] = {
      {.name = "an import and its close",
       .prepare = [] {},
       .cards = "3",
       .out = "open 1\ncopy 0\ncopy 0\ncopy 0\nclose 0\n"},
      {.name = "a box cut short before its durable end",
       .prepare = cut_short,
       .cards = "0",
       .out = "open 1\nclose 0\n"},
      {.name = "a newer slot naming an end inside a record",
       .prepare = end_inside_a_record,
       .cards = "1",
       .out = "open 1\ncopy 0\nclose 0\n"},
  };
  int images = 0;
  for (size_t run = 0; run < std::size(runs); ++run) {
    SCOPED_TRACE(runs[run].name);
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
      SCOPED_TRACE("after sync " + std::to_string(i));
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
// empty box there: its writer writes the header.  Where boxes are made
// with hard links no creation leaves such a file, and one as short is a
// box cut short, its cards gone: not a box, and left as it is, as is a
// short file with any byte that the new box's header does not have there.
TEST(NoLinksTest, ACreationCutShortIsANewBox) {
  const std::string header = zdtm::EncodeHeader(zdtm::kHeaderSize);
  std::string torn = header;
  std::fill(torn.begin() + 8, torn.begin() + 16, '\0');
  std::fill(torn.begin() + 64, torn.end(), '\0');
  const struct {
    const char *name;
    std::string file;
    bool new_box;  // where boxes are made without links
  } cases[] = {
      {.name = "empty", .file = "", .new_box = true},
      {.name = "first byte", .file = header.substr(0, 1), .new_box = true},
      {.name = "fixed part and part of slot 0", .file = header.substr(0, 40), .new_box = true},
      {.name = "torn in pieces of 8 bytes", .file = torn, .new_box = true},
      {.name = "zero bytes", .file = std::string(50, '\0'), .new_box = true},
      {.name = "a box cut to 32 bytes", .file = OneCardBox().substr(0, 32), .new_box = true},
      {.name = "another byte", .file = "x", .new_box = false},
      {.name = "another version", .file = header.substr(0, 8) + "\x03", .new_box = false},
      {.name = "a box cut short in its slots",
       .file = header.substr(0, 40) + "\x01",
       .new_box = false},
  };
  for (bool links : {true, false}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (links ? ", with links" : ", without links"));
      TempDir dir;
      std::string path = dir.path() + "/new.box";
      WriteFile(path, c.file);
      // The readers here are not the test build's: with links only.
      if (links) {
        EXPECT_EQ(DumpBox(path).rfind("error: ", 0), 0u) << DumpBox(path);
      }
      std::vector<std::string> env;
      if (!links) env = {kHooked, "ZDTM_NO_LINKS=1"};
      ProcessResult run = RunProcess(BOX_WRITER_PATH, {"new.box", "1", "close"}, dir.path(), env);
      if (c.new_box && !links) {
        EXPECT_EQ(run.out, "open 1\ncopy 0\nclose 0\n");
        EXPECT_EQ(DumpBox(path), Card(1));
      } else {
        EXPECT_EQ(run.out.substr(0, 9), "open -64\n");
        EXPECT_EQ(ReadFile(path), c.file);
      }
      EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"new.box"});
    }
  }
}

// Where there are neither unnamed files nor hard links, a new box's maker
// first writes it under the library's new-box name, and the link that
// fails tells it so; killed before it removes that file, it leaves it
// behind, empty or holding part of the header or all of it.  The box's
// next writer removes such files; not one holding anything else, nor one
// of another name.  Where links work, such a file may be another box's in
// the making, and stays.
TEST(NoLinksTest, TheNextWriterRemovesANewBoxLeftBehind) {
  const std::string header = zdtm::EncodeHeader(zdtm::kHeaderSize);
  const std::vector<std::pair<std::string, std::string>> left = {
      {".zdtm-new-Ab12Cd", ""},
      {".zdtm-new-Ef34Gh", header.substr(0, 40)},
      {".zdtm-new-Ij56Kl", header},
  };
  const std::vector<std::pair<std::string, std::string>> others = {
      {".zdtm-new-abcdef", "someone's"},
      {".zdtm-new-Mn78Op", header + "x"},
      {".zdtm-new-Qr90Stu", header},
  };
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "with links" : "without links");
    TempDir dir;
    std::vector<std::string> env;
    if (!links) env = {kHooked, "ZDTM_NO_LINKS=1"};
    ASSERT_EQ(RunProcess(BOX_WRITER_PATH, {"out.box", "1", "close"}, dir.path(), env).out,
              "open 1\ncopy 0\nclose 0\n");
    std::vector<std::string> kept = {"out.box"};
    for (const auto &file : others) dir.Write(file.first, file.second), kept.push_back(file.first);
    for (const auto &file : left) {
      dir.Write(file.first, file.second);
      if (links) kept.push_back(file.first);
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(RunProcess(BOX_WRITER_PATH, {"out.box", "1", "close"}, dir.path(), env).out,
              "open 1\ncopy 0\nclose 0\n");
    EXPECT_EQ(FilesIn(dir.path()), kept);
    EXPECT_EQ(DumpBox(dir.path() + "/out.box"),
              Card(1) + "card 2\n  NAME \"card 1\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n");
  }
}

}  // namespace
