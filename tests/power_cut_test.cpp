// Power cuts during imports.  Two real imports run through the test build
// of the library, which copies the box file at each of its syncs; the
// images a power cut can leave are built from each synced state and what
// came after it while the next sync was in flight: the file as it was at
// the sync, with any subset of what was written afterwards present, in pieces of 32 bytes, 512
// bytes and 4 KiB (a missing piece holds its old bytes, or zeros past the old end, as reserved
// space reads), and with either file length.  Every image opens, shows every card that was synced
// and then a prefix of the import, each card whole, and takes a later import.  And power cuts
// across a compaction, which renames a new file over the box.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "box_helpers.h"
#include "format.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

// Record i's name: of varied lengths, some of them spanning pages.
std::string Name(int i) {
  return "name " + std::to_string(i) + std::string(i % 41 == 0 ? 3000 + i : i % 60, 'v');
}

std::string Records(int first, int count) {
  std::string data = kDecl + "<list>\n";
  for (int i = first; i < first + count; ++i)
    data += "  <P A=\"" + Name(i) + "\" B=\"" + std::to_string(i) + "\"/>\n";
  return data + "</list>\n";
}

// The cards of a dump, each with its lines.
std::vector<std::string> Cards(const std::string &dump) {
  std::vector<std::string> cards;
  for (size_t at = 0; at < dump.size();) {
    size_t next = dump.find("\ncard ", at);
    next = next == std::string::npos ? dump.size() : next + 1;
    cards.push_back(dump.substr(at, next - at));
    at = next;
  }
  return cards;
}

// The number of cards in the box at path, which must be the first cards
// of all, in order and whole; a system card after them, as a copy leaves it
// until the next batch, must be a copy of the last.  -1 if it is not so.
int PrefixLength(const std::string &path, const std::vector<std::string> &all) {
  std::string dump = DumpBox(path);
  if (dump.rfind("error: ", 0) == 0) {
    ADD_FAILURE() << dump;
    return -1;
  }
  std::vector<std::string> cards = Cards(dump);
  if (!cards.empty() && cards.back().rfind("card 65280\n", 0) == 0) {
    std::string body = cards.back().substr(cards.back().find('\n'));
    cards.pop_back();
    if (cards.empty() || cards.back().substr(cards.back().find('\n')) != body) return -1;
  }
  if (cards.size() > all.size() || !std::equal(cards.begin(), cards.end(), all.begin())) {
    ADD_FAILURE() << "not a prefix of the import:\n" << dump.substr(0, 1000);
    return -1;
  }
  return static_cast<int>(cards.size());
}

// old with the pieces of now that differ from it each present with
// probability keep (or all but one, when keep is 1), at now's length or
// old's.
std::string Image(const std::string &old, const std::string &now, size_t piece, double keep,
                  bool new_length, std::mt19937 *random) {
  size_t size = std::max(old.size(), now.size());
  std::string before = old, after = now;
  before.resize(size, '\0');
  after.resize(size, '\0');
  std::vector<size_t> changed;
  for (size_t at = 0; at < size; at += piece)
    if (before.compare(at, piece, after, at, piece) != 0) changed.push_back(at);
  std::string image = before;
  size_t lost = changed.empty() ? 0 : (*random)() % changed.size();
  std::bernoulli_distribution present(keep);
  for (size_t i = 0; i < changed.size(); ++i)
    if (keep == 1 ? i != lost : present(*random))
      image.replace(changed[i], piece, after, changed[i], piece);
  image.resize(new_length ? now.size() : old.size());
  return image;
}

TEST(PowerCutTest, EveryImageOpensWithEverySyncedCard) {
  TempDir dir;
  std::string box = dir.path() + "/out.box";
  dir.Write("listMap.xml", kMap);
  dir.Write("list.xml", Records(1, 150));
  dir.Write("later.xml", Records(1001, 2));
  dir.Write("laterMap.xml", kMap);
  // The states of the file: the new empty box, then the file at each sync
  // of an import of 150 records into it and of 600 more.
  std::vector<std::string> states = {zdtm::EncodeHeader(zdtm::kHeaderSize)};
  for (int run = 0; run < 2; ++run) {
    std::string copies = dir.path() + "/synced" + std::to_string(run);
    ASSERT_EQ(mkdir(copies.c_str(), 0755), 0);
    if (run == 1) dir.Write("list.xml", Records(151, 600));
    ProcessResult fill = RunProcess(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path(),
                                    {"LD_LIBRARY_PATH=" HOOKED_LIBRARY_DIR,
                                     "ZDTM_SYNC_COPY_DIR=" + copies, "ZDTM_SYNC_BYTES=10000"});
    ASSERT_EQ(fill.status, 0);
    ASSERT_EQ(fill.out, "");
    for (std::string &copy : Copies(copies)) states.push_back(std::move(copy));
  }
  ASSERT_GT(states.size(), 10u) << "syncs during the imports";
  const std::vector<std::string> all = Cards(DumpBox(box));
  ASSERT_EQ(all.size(), 750u);

  std::string path = dir.path() + "/image.box";
  std::vector<int> counts;
  for (const std::string &state : states) {
    WriteFile(path, state);
    counts.push_back(PrefixLength(path, all));
    ASSERT_GE(counts.back(), 0);
  }

  // A sync runs beside the commits after it, so while the sync that began
  // at state i + 1 is in flight, the disk holds state i and any of what
  // was written since, up to state i + 2: that state's log, and the meta
  // slot written before i + 1 (the next is written once that sync has
  // returned).
  std::mt19937 random(20261218);
  int images = 0;
  for (size_t i = 0; i + 1 < states.size(); ++i) {
    const size_t last = std::min(i + 2, states.size() - 1);
    std::string later = states[last];
    later.replace(0, zdtm::kHeaderSize, states[i + 1], 0, zdtm::kHeaderSize);
    for (size_t piece : {32, 512, 4096}) {
      for (double keep : {0.05, 0.5, 0.95, 1.0}) {
        for (bool new_length : {false, true}) {
          std::string image = Image(states[i], later, piece, keep, new_length, &random);
          SCOPED_TRACE("after sync " + std::to_string(i) + ", pieces of " + std::to_string(piece) +
                       ", kept " + std::to_string(keep) +
                       (new_length ? ", new length" : ", old length"));
          WriteFile(path, image);
          int shown = PrefixLength(path, all);
          ASSERT_GE(shown, counts[i]) << "synced cards lost";
          ASSERT_LE(shown, counts[last]);

          // A later import goes on from it: through the calls, and now and
          // then through boxfill.
          if (++images % 16 == 0) {
            ProcessResult run = RunProcess(BOXFILL_PATH, {"later.xml", path}, dir.path());
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "");
          } else {
            int handle = _BoxOpen(path.c_str());
            ASSERT_GT(handle, 0);
            EXPECT_EQ(AddCard(handle, "later", "1"), 0);
            EXPECT_EQ(AddCard(handle, "later", "2"), 0);
            EXPECT_EQ(_BoxClose(handle), 0);
          }
          std::vector<std::string> after = Cards(DumpBox(path));
          ASSERT_EQ(after.size(), static_cast<size_t>(shown) + 2);
          EXPECT_TRUE(std::equal(all.begin(), all.begin() + shown, after.begin()));
        }
      }
    }
  }
  RecordProperty("images", images);
  EXPECT_GE(images, 300);
}

// A close that compacts: it commits and syncs the old file, writes the new
// one, syncs it and renames it over the box.  A power cut leaves the box's
// name on the old file, in one of its images between syncs, or on the new
// file as it was synced before the rename; each shows the cards the close
// kept, or all the cards where the close's own batch did not reach the
// disk.  Once the close has returned, the box's name must reach nothing
// that was not synced: the new file as it stands is the last synced state.
TEST(PowerCutTest, AcrossACompaction) {
  TempDir dir;
  auto cards = [](int first, int last) {
    std::string dump;
    for (int i = first; i <= last; ++i)
      dump += "card " + std::to_string(i) + "\n  NAME \"card " + std::to_string(i) +
              "\"\n  TELE \"" + std::to_string(i) + "\"\n  ATTR \"\\x00\"\n";
    return dump;
  };
  ASSERT_EQ(RunProcess(BOX_WRITER_PATH, {"out.box", "30", "close"}, dir.path()).status, 0);
  std::vector<std::string> states = {ReadFile(dir.path() + "/out.box")};
  ASSERT_EQ(mkdir((dir.path() + "/synced").c_str(), 0755), 0);
  ProcessResult close = RunProcess(
      BOX_WRITER_PATH, {"out.box", "0", "delete-below", "30", "close"}, dir.path(),
      {"LD_LIBRARY_PATH=" HOOKED_LIBRARY_DIR, "ZDTM_SYNC_COPY_DIR=" + dir.path() + "/synced"});
  ASSERT_EQ(close.out, "open 1\nclose 0\n");
  for (std::string &copy : Copies(dir.path() + "/synced")) states.push_back(std::move(copy));
  const std::string compacted = ReadFile(dir.path() + "/out.box");
  ASSERT_LT(compacted.size(), states.front().size() / 4) << "compacted";
  ASSERT_GE(states.size(), 3u);
  EXPECT_TRUE(states.back() == compacted) << "the new file was not synced before the rename";

  const std::string all = cards(1, 30), kept = cards(30, 30);
  std::string path = dir.path() + "/image.box";
  std::mt19937 random(20261219);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    WriteFile(path, states[i]);
    EXPECT_EQ(DumpBox(path), i == 0 ? all : kept);
    // Between two syncs of the old file: the earlier state with pieces of
    // the later one.  The new file is whole at its sync.
    if (i + 1 >= states.size() || states[i + 1] == compacted) continue;
    for (size_t piece : {32, 512, 4096}) {
      for (double keep : {0.05, 0.5, 0.95, 1.0}) {
        for (bool new_length : {false, true}) {
          WriteFile(path, Image(states[i], states[i + 1], piece, keep, new_length, &random));
          const std::string image = DumpBox(path);
          EXPECT_TRUE(image == kept || (i == 0 && image == all))
              << "pieces of " << piece << ", kept " << keep << ":\n"
              << image;
        }
      }
    }
  }
}

}  // namespace
