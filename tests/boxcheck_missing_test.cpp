// Finishing an import that stopped part-way: boxcheck DATA BOX says which
// records the box holds and which not, and boxcheck --missing writes the
// missing ones, with their map, for the boxfill run it prints; after that
// run the box holds every record exactly once, whether the import was
// killed at any moment or ran out of disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "box_helpers.h"
#include "process.h"
#include "test_text.h"
#include "zdtm_reader.h"

namespace {

// A data file of count records; records 2k-1 and 2k are equal, so that
// every card must stand for one record of a pair.
std::string PairedRecords(int count, int first = 1) {
  std::string data = kDecl + "<list xmlns:x=\"urn:x\">\n";
  for (int i = first; i < first + count; ++i)
    data += "<P A=\"" + std::to_string((i + 1) / 2) + "\" B=\"b&amp;\t" + std::to_string(i % 3) +
            "\"/>\n";
  return data + "</list>\n";
}

// The number of cards in the box at path, the system card apart.
int CountCards(const std::string &path) {
  std::string message;
  zdtm::reader::Box box = zdtm::reader::Box::Open(path, &message);
  if (!box) return -1;
  int cards = 0;
  for (long n = box.NextCard(-1); n >= 0; n = box.NextCard(n)) cards += n != 0xFF00;
  return cards;
}

// Runs boxcheck --missing for list.xml and out.box in dir, then the
// boxfill run it prints, if any; expects every record in the box once.
void FinishImport(const TempDir &dir, int records) {
  ProcessResult missing =
      RunProcess(BOXCHECK_PATH, {"--missing", "rest.xml", "list.xml", "out.box"}, dir.path());
  ASSERT_EQ(missing.status, 0) << missing.out << missing.err;
  std::vector<std::string> lines = Lines(missing.out);
  ASSERT_FALSE(lines.empty());
  if (lines.size() == 2) {
    EXPECT_EQ(lines[1], "boxfill rest.xml out.box");
    EXPECT_NE(lines[0].find("written to rest.xml, and its map to restMap.xml"), std::string::npos)
        << lines[0];
    ProcessResult fill = RunProcess(BOXFILL_PATH, {"rest.xml", "out.box"}, dir.path());
    ASSERT_EQ(fill.status, 0);
    EXPECT_EQ(fill.out + fill.err, "");
  } else {
    EXPECT_EQ(lines[0], "every record of list.xml is in out.box: nothing to store");
  }
  EXPECT_EQ(CountCards(dir.path() + "/out.box"), records);
  ProcessResult again =
      RunProcess(BOXCHECK_PATH, {"--missing", "again.xml", "list.xml", "out.box"}, dir.path());
  EXPECT_EQ(again.out, "every record of list.xml is in out.box: nothing to store\n");
}

struct ReportCase {
  std::string name;
  int records;
  std::vector<std::pair<int, int>> stored;  // ranges of records imported before, from 1
  std::vector<std::string> lines;           // "" for no note at all
};

void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.name; }

class BoxcheckRecordsInBoxTest : public testing::TestWithParam<ReportCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxcheckRecordsInBoxTest,
    testing::Values(
        ReportCase{"the first records",
                   5,
                   {{1, 3}},
                   {"out.box: 3 of 5 records in the box: records 1-3 (lines 3-5)",
                    "out.box: 2 not in the box: records 4-5 (lines 6-7); boxcheck --missing "
                    "OUT.xml list.xml out.box writes them to a data file of their own"}},
        ReportCase{"records apart",
                   6,
                   {{1, 2}, {5, 5}},
                   {"out.box: 3 of 6 records in the box: records 1-2 (lines 3-4), record 5 "
                    "(line 7)",
                    "out.box: 3 not in the box: records 3-4 (lines 5-6), record 6 (line 8);"}},
        // Records 1 and 2 are equal: one card stands for one of them.
        ReportCase{"two equal records, one card",
                   2,
                   {{1, 1}},
                   {"out.box: 1 of 2 records in the box: record 1 (line 3)",
                    "out.box: 1 not in the box: record 2 (line 4);"}},
        ReportCase{"more ranges than are shown",
                   28,
                   {{1, 2}, {5, 6}, {9, 10}, {13, 14}, {17, 18}, {21, 22}, {25, 26}},
                   {"out.box: 14 of 28 records in the box: records 1-2 (lines 3-4), records "
                    "5-6 (lines 7-8), records 9-10 (lines 11-12), records 13-14 (lines 15-16), "
                    "records 17-18 (lines 19-20), and 2 ranges more (--all shows them)"}},
        ReportCase{"every record", 4, {{1, 4}}, {""}}, ReportCase{"none", 4, {}, {""}}),
    RowName());

TEST_P(BoxcheckRecordsInBoxTest, Report) {
  const ReportCase &c = GetParam();
  TempDir dir;
  dir.Write("list.xml", PairedRecords(c.records));
  dir.Write("listMap.xml", kMap);
  int part = 0;
  for (const auto &range : c.stored) {
    std::string name = "part" + std::to_string(++part) + ".xml";
    dir.Write(name, PairedRecords(range.second - range.first + 1, range.first));
    dir.Write("part" + std::to_string(part) + "Map.xml", kMap);
    ASSERT_EQ(RunProcess(BOXFILL_PATH, {name, "out.box"}, dir.path()).status, 0);
  }
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"list.xml", "out.box"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.out;
  for (const std::string &line : c.lines) {
    if (line.empty())
      EXPECT_EQ(result.out.find("in the box: record"), std::string::npos) << result.out;
    else
      EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
  }
}

// The box's file capped, as a full disk caps it: the cards past the cap
// fail ("err: CreateCard"), and --missing's run stores them.
TEST(BoxcheckMissingTest, AfterAFullDisk) {
  TempDir dir;
  dir.Write("list.xml", PairedRecords(3000));
  dir.Write("listMap.xml", kMap);
  ProcessResult run = RunProcess(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path(), {}, 300,
                                 {"bash", "-c", "trap '' XFSZ; ulimit -f 96; exec \"$@\"", "-"});
  ASSERT_EQ(run.status, 0);
  ASSERT_NE(run.out.find("err: CreateCard"), std::string::npos);
  int stored = CountCards(dir.path() + "/out.box");
  ASSERT_GT(stored, 0);
  ASSERT_LT(stored, 3000);
  FinishImport(dir, 3000);
}

TEST(BoxcheckMissingTest, AfterKillsAtRandomMoments) {
  // Under an emulator (valgrind's most of all) each run takes many times
  // as long: fewer records and kills there.
  const bool emulated = std::getenv("BOXFILL_TEST_EMULATOR") != nullptr;
  const int records = emulated ? 600 : 3000;
  TempDir dir;
  dir.Write("list.xml", PairedRecords(records));
  dir.Write("listMap.xml", kMap);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProcess(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path()).status, 0);
  double full_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::mt19937 random(2712);
  std::uniform_real_distribution<double> moment(0.0, full_run);
  for (int i = 0; i < (emulated ? 3 : 8); ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    for (const char *name : {"out.box", "rest.xml", "restMap.xml"})
      unlink((dir.path() + "/" + name).c_str());
    Process fill(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path());
    usleep(static_cast<useconds_t>(moment(random) * 1e6));
    fill.Kill(SIGKILL);
    fill.Wait();
    FinishImport(dir, records);
  }
}

// What --missing refuses, and what it leaves: nothing half written.
TEST(BoxcheckMissingTest, Refusals) {
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> wrapper;
    std::string err;  // a piece of it
  } rows[] = {
      {"another map where the map would go",
       {"--missing", "other.xml", "list.xml", "out.box"},
       {},
       "otherMap.xml: a file that is not listMap.xml is there, where boxfill would look for "
       "the map of other.xml"},
      {"the data file itself",
       {"--missing", "list.xml", "list.xml", "out.box"},
       {},
       "list.xml: the data file or its map"},
      {"a full disk",
       {"--missing", "rest.xml", "list.xml", "out.box"},
       {"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "-"},
       "rest.xml: File too large"},
      {"a box that is not there",
       {"--missing", "rest.xml", "list.xml", "none/out.box"},
       {},
       "rest.xml: which records the box lacks cannot be told"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write("list.xml", PairedRecords(400));
    dir.Write("listMap.xml", kMap);
    dir.Write("first.xml", PairedRecords(10));
    dir.Write("firstMap.xml", kMap);
    dir.Write("otherMap.xml", kDecl + "<map><P A=\"NAME\"/></map>\n");
    ASSERT_EQ(RunProcess(BOXFILL_PATH, {"first.xml", "out.box"}, dir.path()).status, 0);
    std::vector<std::string> before = FilesIn(dir.path());
    ProcessResult result = RunProcess(BOXCHECK_PATH, row.args, dir.path(), {}, 300, row.wrapper);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
    EXPECT_EQ(FilesIn(dir.path()), before);
  }
}

// An import killed before it made the box: every record is missing.
TEST(BoxcheckMissingTest, BoxNotMadeYet) {
  TempDir dir;
  dir.Write("list.xml", PairedRecords(4));
  dir.Write("listMap.xml", kMap);
  FinishImport(dir, 4);
}

// A new data file whose map path is the data's own map: the map is there
// already, and the data file alone is written.
TEST(BoxcheckMissingTest, MapThereAlready) {
  TempDir dir;
  dir.Write("list.xml", PairedRecords(6));
  dir.Write("listMap.xml", kMap);
  dir.Write("first.xml", PairedRecords(2));
  dir.Write("firstMap.xml", kMap);
  ASSERT_EQ(RunProcess(BOXFILL_PATH, {"first.xml", "out.box"}, dir.path()).status, 0);
  ProcessResult result =
      RunProcess(BOXCHECK_PATH, {"--missing", "list.rest.xml", "list.xml", "out.box"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "4 records of list.xml not in out.box: written to list.rest.xml, and its map found at "
            "listMap.xml; to store them, run:\nboxfill list.rest.xml out.box\n");
  EXPECT_EQ(ReadFile(dir.path() + "/list.rest.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list xmlns:x=\"urn:x\">\n"
            "  <P A=\"2\" B=\"b&amp;&#9;0\" />\n  <P A=\"2\" B=\"b&amp;&#9;1\" />\n"
            "  <P A=\"3\" B=\"b&amp;&#9;2\" />\n  <P A=\"3\" B=\"b&amp;&#9;0\" />\n</list>\n");
  EXPECT_EQ(FilesIn(dir.path()).size(), 6u);
}

}  // namespace
