// boxfill and the card-box library under faults: killed runs, a full disk,
// a failing or killed compaction, closed standard streams, two writers at
// once, a reader beside a writer, and hostile input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "box.h"
#include "box_helpers.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

const std::string kHooked = "LD_LIBRARY_PATH=" HOOKED_LIBRARY_DIR;

std::string Value(int record) {
  return "name " + std::to_string(record) + " " + std::string(record % 40, 'v');
}

// A data file of records 1..count, or first..first+count-1.
std::string Records(int count, int first = 1) {
  std::string data = kDecl + "<list>\n";
  for (int i = first; i < first + count; ++i)
    data += "  <P A=\"" + Value(i) + "\" B=\"" + std::to_string(i) + "\"/>\n";
  return data + "</list>\n";
}

// The dump of card number holding record.
std::string Card(int number, int record) {
  return "card " + std::to_string(number) + "\n  NAME \"" + Value(record) + "\"\n  TELE \"" +
         std::to_string(record) + "\"\n  ATTR \"\\x00\"\n";
}

// Checks that the box holds exactly records 1..count as cards 1..count,
// each complete, and, if allowed, a system card after them; returns the
// number of cards (0 when there is no box), or -1 when the box holds
// anything else.
int CountPrefix(const std::string &path, bool system_card_allowed) {
  if (FileSize(path) < 0) return 0;  // killed before the box was made
  std::string dump = DumpBox(path);
  std::string system;
  size_t at = dump.find("card 65280\n");
  if (at != std::string::npos) {
    if (!system_card_allowed) return -1;
    system = dump.substr(at);
    dump.erase(at);
  }
  int count = 0;
  std::string expected;
  while (expected.size() < dump.size()) expected += Card(count + 1, count + 1), ++count;
  if (expected != dump) {
    ADD_FAILURE() << "not a prefix of the records:\n" << dump.substr(0, 2000);
    return -1;
  }
  if (!system.empty() && system.find("ATTR") == std::string::npos) return -1;
  return count;
}

ProcessResult Boxfill(const TempDir &dir, const std::vector<std::string> &env = {},
                      const std::vector<std::string> &wrapper = {}) {
  return RunProcess(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path(), env, 300, wrapper);
}

// After a run cut short, a new run adds its cards after the kept ones and
// removes a left-over system card.
void ExpectNextRunCompletes(const TempDir &dir, int kept) {
  TempDir next;
  next.Write("list.xml", Records(3, kept + 1));
  next.Write("listMap.xml", kMap);
  ProcessResult run = RunProcess(BOXFILL_PATH, {"list.xml", dir.path() + "/out.box"}, next.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(CountPrefix(dir.path() + "/out.box", false), kept + 3);
}

// Kills at every batch: after it, and inside it: after its first half (in
// the middle of a record), after its records but before its commit record,
// and after its records' second half alone, as a copy that stores its head
// last leaves it.  Only a whole batch counts.
TEST(KilledRunTest, AtEveryBatch) {
  const int kRecords = 20;  // 20 copies and the close: 21 batches
  int points = 0;
  for (std::string where : {"after", "half", "before-commit", "head-last"}) {
    for (int k = 1; k <= kRecords + 2; ++k) {
      TempDir dir;
      dir.Write("list.xml", Records(kRecords));
      dir.Write("listMap.xml", kMap);
      std::vector<std::string> env = {kHooked, "ZDTM_KILL_AT_APPEND=" + std::to_string(k),
                                      "ZDTM_KILL_WHERE=" + where};
      ProcessResult run = Boxfill(dir, env);
      SCOPED_TRACE("batch " + std::to_string(k) + ", killed " + where);
      int committed = std::min(where == "after" ? k : k - 1, kRecords);
      EXPECT_EQ(run.status, k <= kRecords + 1 ? 128 + SIGKILL : 0);
      ASSERT_EQ(CountPrefix(dir.path() + "/out.box", true), committed);
      ExpectNextRunCompletes(dir, committed);
      ++points;
    }
  }
  RecordProperty("kill_points", points);
}

TEST(KilledRunTest, AtRandomMoments) {
  TempDir dir;
  dir.Write("list.xml", Records(3000));
  dir.Write("listMap.xml", kMap);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Boxfill(dir).status, 0);
  double full_run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> moment(0.0, full_run);
  for (int i = 0; i < 20; ++i) {
    unlink((dir.path() + "/out.box").c_str());
    Process run(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path());
    usleep(static_cast<useconds_t>(moment(random) * 1e6));
    run.Kill(SIGKILL);
    run.Wait();
    int kept = CountPrefix(dir.path() + "/out.box", true);
    ASSERT_GE(kept, 0) << "kill " << i;
    ExpectNextRunCompletes(dir, kept);
  }
}

TEST(FullDiskTest, CopiesThatCannotBeWrittenFail) {
  TempDir dir;
  dir.Write("list.xml", Records(3000));
  dir.Write("listMap.xml", kMap);
  // File size capped at 96 KiB, SIGXFSZ ignored: writes past it fail.
  ProcessResult run =
      Boxfill(dir, {}, {"bash", "-c", "trap '' XFSZ; ulimit -f 96; exec \"$@\"", "-"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  int failed = 0;
  for (const std::string &line : Lines(run.out)) {
    ASSERT_EQ(line, "err: CreateCard");
    ++failed;
  }
  EXPECT_GT(failed, 0);
  EXPECT_LT(failed, 3000);
  EXPECT_LE(FileSize(dir.path() + "/out.box"), 96 * 1024);
  EXPECT_EQ(CountPrefix(dir.path() + "/out.box", true), 3000 - failed);
}

TEST(FullDiskTest, FailedCompactionLeavesTheBoxWhole) {
  TempDir dir;
  std::string path = dir.path() + "/out.box";
  int box = _BoxOpen(path.c_str());
  for (int i = 1; i <= 200; ++i) AddCard(box, Value(i), std::to_string(i));
  ASSERT_EQ(_BoxClose(box), 0);
  long before = FileSize(path);

  ProcessResult run = RunProcess(BOX_WRITER_PATH, {path, "0", "delete-below", "200", "close"},
                                 dir.path(), {kHooked, "ZDTM_FAIL_COMPACTION=1"});
  EXPECT_EQ(run.out, "open 1\nclose 0\n");
  EXPECT_GT(FileSize(path), before) << "not compacted";
  EXPECT_EQ(DumpBox(path), Card(200, 200));
  EXPECT_EQ(ReadFile(path).size(), static_cast<size_t>(FileSize(path)));
  // Nothing left beside the box.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out.box"});

  run = RunProcess(BOX_WRITER_PATH, {path, "0", "close"}, dir.path());
  EXPECT_EQ(DumpBox(path), Card(200, 200));
}

// A compaction killed part way leaves nothing once the box's next writer
// has opened it: with an unnamed new file nothing at all, with a named one
// (where the system has no unnamed files) a file that the next writer
// removes, and that neither a reader nor another box's writer touches.
TEST(KilledCompactionTest, LeavesNothingForGood) {
  for (bool named : {false, true}) {
    SCOPED_TRACE(named ? "named new file" : "unnamed new file");
    TempDir dir;
    std::string path = dir.path() + "/out.box";
    int box = _BoxOpen(path.c_str());
    for (int i = 1; i <= 200; ++i) AddCard(box, Value(i), std::to_string(i));
    ASSERT_EQ(_BoxClose(box), 0);
    ASSERT_EQ(RunProcess(BOX_WRITER_PATH, {"other.box", "1", "close"}, dir.path()).out,
              "open 1\ncopy 0\nclose 0\n");

    std::vector<std::string> env = {kHooked, "ZDTM_KILL_COMPACTION=1"};
    if (named) env.push_back("ZDTM_NO_TMPFILE=1");
    ProcessResult killed =
        RunProcess(BOX_WRITER_PATH, {path, "0", "delete-below", "200", "close"}, dir.path(), env);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    const std::vector<std::string> boxes = {"other.box", "out.box"};
    EXPECT_EQ(FilesIn(dir.path()).size(), named ? 3u : 2u);

    ProcessResult dump = RunProcess(BOXDUMP_PATH, {"out.box"}, dir.path());
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, Card(200, 200));
    RunProcess(BOX_WRITER_PATH, {"other.box", "0", "close"}, dir.path());
    EXPECT_EQ(FilesIn(dir.path()).size(), named ? 3u : 2u);

    ProcessResult next = RunProcess(BOX_WRITER_PATH, {path, "0"}, dir.path());
    EXPECT_EQ(next.out, "open 1\n");
    EXPECT_EQ(FilesIn(dir.path()), boxes);
    EXPECT_EQ(DumpBox(path), Card(200, 200));
  }
}

// New files written under a name from the start fit whatever the box's
// name is, when a box is made and when it is compacted.
TEST(KilledCompactionTest, NamedNewFilesFitLongNames) {
  TempDir dir;
  std::string name = std::string(251, 'n') + ".box";
  ProcessResult run = RunProcess(BOX_WRITER_PATH, {name, "20", "delete-below", "20", "close"},
                                 dir.path(), {kHooked, "ZDTM_NO_TMPFILE=1"});
  EXPECT_EQ(run.out.substr(0, 7), "open 1\n");
  EXPECT_EQ(run.out.substr(run.out.size() - 8), "close 0\n");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(DumpBox(dir.path() + "/" + name),
            "card 20\n  NAME \"card 20\"\n  TELE \"20\"\n  ATTR \"\\x00\"\n");
  EXPECT_LT(FileSize(dir.path() + "/" + name), 200);
}

// boxfill started with standard output or standard error closed: the
// library never holds the box on that descriptor, so boxfill's messages
// (an err: line for every record, past the stdio buffer, or a parser's
// complaint) never reach the box.  A closed standard output, noticed before
// the library puts /dev/null there, is a write error at the end.
TEST(ClosedStreamTest, TheBoxSurvivesWhole) {
  const int kCards = 1000;
  std::string unmapped = kDecl + "<list>\n";  // each record also has Z, not in the map
  for (int i = 1; i <= kCards; ++i)
    unmapped += "  <P A=\"" + Value(i) + "\" B=\"" + std::to_string(i) + "\" Z=\"z\"/>\n";
  unmapped += "</list>\n";
  const struct {
    const char *name;
    const char *close;    // the shell's redirection
    bool box_made_first;  // by an import with every stream open
    std::string data, map;
    int status;
    std::string err;
  } rows[] = {
      {"standard output", ">&-", false, unmapped, kMap, 1,
       "boxfill: write error: Bad file descriptor\n"},
      {"standard error", "2>&-", true, Records(1), kDecl + "<map><P A=\"\x01\x02\x1f\"/></map>", 1,
       ""},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.box_made_first) {
      dir.Write("all.xml", Records(kCards));
      dir.Write("allMap.xml", kMap);
      ASSERT_EQ(RunProcess(BOXFILL_PATH, {"all.xml", "out.box"}, dir.path()).status, 0);
    }
    dir.Write("list.xml", row.data);
    dir.Write("listMap.xml", row.map);
    std::string redirect = std::string("exec \"$@\" ") + row.close;
    ProcessResult run = Boxfill(dir, {}, {"bash", "-c", redirect, "-"});
    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(CountPrefix(dir.path() + "/out.box", false), kCards);
  }
}

// Checks that a dump shows whole cards only: each card n holding record
// n, and perhaps a whole system card after them; false otherwise.
bool WholeCards(const std::string &dump) {
  size_t at = 0;
  while (at < dump.size()) {
    if (dump.compare(at, 5, "card ") != 0) return false;
    unsigned long number = std::strtoul(dump.c_str() + at + 5, nullptr, 10);
    if (number == 0xFF00) return dump.find("  ATTR \"\\x00\"\n", at) == dump.size() - 14;
    std::string card = Card(static_cast<int>(number), static_cast<int>(number));
    if (dump.compare(at, card.size(), card) != 0) return false;
    at += card.size();
  }
  return true;
}

// A reader looping beside real imports and a compaction: every import
// succeeds, every dump succeeds and shows whole cards only.
TEST(ReaderBesideWriterTest, NeitherFails) {
  TempDir dir;
  std::string path = dir.path() + "/out.box";
  ASSERT_EQ(_BoxClose(_BoxOpen(path.c_str())), 0);
  int dumps = 0;
  // Dumps the box again and again while writer runs, then collects it.
  auto beside = [&](Process *writer) {
    do {
      ProcessResult dump = RunProcess(BOXDUMP_PATH, {"out.box"}, dir.path());
      EXPECT_EQ(dump.status, 0);
      EXPECT_EQ(dump.err, "");
      EXPECT_TRUE(WholeCards(dump.out)) << dump.out.substr(0, 2000);
      ++dumps;
    } while (writer->Running());
    return writer->Wait();
  };
  const int kImports = 4, kRecords = 1000;
  dir.Write("listMap.xml", kMap);
  for (int i = 0; i < kImports; ++i) {
    dir.Write("list.xml", Records(kRecords, i * kRecords + 1));
    Process import(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path());
    ProcessResult run = beside(&import);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "") << "import " << i;
  }
  Process compaction(BOX_WRITER_PATH,
                     {"out.box", "0", "delete-below", std::to_string(kImports * kRecords), "close"},
                     dir.path());
  EXPECT_EQ(beside(&compaction).out, "open 1\nclose 0\n");
  RecordProperty("dumps", dumps);
  EXPECT_EQ(DumpBox(path), Card(kImports * kRecords, kImports * kRecords));
}

// Whether some process holds an exclusive flock on the file at path.
bool WriteLocked(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  std::string inode = ":" + std::to_string(info.st_ino) + " ";
  for (const std::string &line : Lines(ReadFile("/proc/locks")))
    if (line.find("FLOCK") != std::string::npos && line.find("WRITE") != std::string::npos &&
        line.find(inode) != std::string::npos)
      return true;
  return false;
}

TEST(TwoWritersTest, TheSecondIsRefused) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() + "/list.xml").c_str(), 0600), 0);
  dir.Write("listMap.xml", kMap);
  TempDir second_dir;
  second_dir.Write("list.xml", Records(5, 100));
  second_dir.Write("listMap.xml", kMap);

  // The first run opens the box, then waits for its data on the FIFO.
  Process first(BOXFILL_PATH, {"list.xml", "out.box"}, dir.path());
  // The box exists a moment before its writer locks it: wait for the lock,
  // read from /proc/locks so that the wait takes no lock of its own.
  for (int i = 0; i < 2000 && !WriteLocked(dir.path() + "/out.box"); ++i) usleep(5000);
  ProcessResult second =
      RunProcess(BOXFILL_PATH, {"list.xml", dir.path() + "/out.box"}, second_dir.path());
  EXPECT_EQ(second.status, 0);
  std::string refused;
  for (int i = 0; i < 5; ++i) refused += "err: CreateSystemCard\n";
  EXPECT_EQ(second.out, refused);

  WriteFile(dir.path() + "/list.xml", Records(10));
  ProcessResult done = first.Wait();
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(CountPrefix(dir.path() + "/out.box", false), 10);
}

// A run of boxfill in a directory of files; what a row does not name is
// the default.
struct Hostile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args = {"list.xml", "out.box"};
  int status = 0;
  std::string out;
  std::string err_start;            // standard error begins with this
  std::optional<std::string> dump;  // the box out.box afterwards, if checked
};

// Appends a row of name and files to rows, for the caller to fill in.
Hostile &AddRow(std::deque<Hostile> *rows, std::string name,
                std::vector<std::pair<std::string, std::string>> files) {
  rows->emplace_back();
  rows->back().name = std::move(name);
  rows->back().files = std::move(files);
  return rows->back();
}

void PrintTo(const Hostile &c, std::ostream *os) { *os << c.name; }

// A record of 10,000 attributes a0..a9999 with values prefix + i, and its
// map, giving attribute ai the tag "%04d" of i.
void WideRecord(const std::string &prefix, std::string *data, std::string *map) {
  *data = kDecl + "<list><P";
  *map = kDecl + "<map><P";
  for (int i = 0; i < 10000; ++i) {
    *data += " a" + std::to_string(i) + "=\"" + prefix + std::to_string(i) + "\"";
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04d", i);
    *map += " a" + std::to_string(i) + "=\"" + tag + "\"";
  }
  *data += "/></list>";
  *map += "/></map>";
}

std::vector<Hostile> HostileCases() {
  std::string big(16u << 20, 'x');
  std::string many_data, many_map;
  WideRecord("", &many_data, &many_map);
  std::string deep = kDecl;
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  deep += "<P A=\"deep\"/>";
  for (int i = 0; i < 100000; ++i) deep += "</x>";
  std::string long_dir;
  while (long_dir.size() < 3900) long_dir += std::string(190, 'd') + "/";
  std::string random_bytes;
  std::mt19937 random(7);
  for (int i = 0; i < 4096; ++i) random_bytes += static_cast<char>(random());
  const std::string one = kDecl + "<list><P A=\"1\" B=\"2\"/></list>";
  const std::string refused = "err: CreateSystemCard\n";

  std::deque<Hostile> rows;  // a row stays where it is while the next is added
  AddRow(&rows, "an attribute value of 16 MiB",
         {{"list.xml", kDecl + "<list><P A=\"" + big + "\"/></list>"}, {"listMap.xml", kMap}})
      .dump = "card 1\n  NAME \"" + big + "\"\n  ATTR \"\\x00\"\n";
  AddRow(&rows, "10,000 attributes on one record",
         {{"list.xml", many_data}, {"listMap.xml", many_map}});
  AddRow(&rows, "elements nested 100,000 deep", {{"list.xml", deep}, {"listMap.xml", kMap}}).dump =
      "card 1\n  NAME \"deep\"\n  ATTR \"\\x00\"\n";
  Hostile &directory =
      AddRow(&rows, "a data path that is a directory", {{"list/keep", ""}, {"listMap.xml", kMap}});
  directory.args = {"list", "out.box"};
  directory.status = 1;
  directory.err_start = "Unable to read XML file!\n";
  directory.dump = "";
  Hostile &box_directory = AddRow(&rows, "a box path that is a directory",
                                  {{"list.xml", one}, {"listMap.xml", kMap}, {"out.box/keep", ""}});
  box_directory.out = refused;
  Hostile &dangling = AddRow(&rows, "a box path that is a dangling symlink",
                             {{"list.xml", one}, {"listMap.xml", kMap}});
  dangling.args = {"list.xml", "dangling.box"};
  dangling.out = refused;
  Hostile &random_box =
      AddRow(&rows, "a box file of random bytes",
             {{"list.xml", one}, {"listMap.xml", kMap}, {"out.box", random_bytes}});
  random_box.out = refused;
  random_box.dump = "error: not a box";
  // Where boxes are made with hard links no creation leaves an empty file
  // (only a box cut short does): it is no box.
  Hostile &empty_box = AddRow(&rows, "an empty box file",
                              {{"list.xml", one}, {"listMap.xml", kMap}, {"out.box", ""}});
  empty_box.out = refused;
  empty_box.dump = "error: not a box";
  Hostile &short_box = AddRow(&rows, "a short box file of other bytes",
                              {{"list.xml", one}, {"listMap.xml", kMap}, {"out.box", "box"}});
  short_box.out = refused;
  short_box.dump = "error: not a box";
  Hostile &long_path = AddRow(&rows, "a data path of 4,000 bytes",
                              {{long_dir + "list.xml", one}, {long_dir + "listMap.xml", kMap}});
  long_path.args = {long_dir + "list.xml", "out.box"};
  long_path.dump = "card 1\n  NAME \"1\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n";
  AddRow(&rows, "template values with control characters and non-ASCII",
         {{"list.xml", one},
          {"listMap.xml",
           kDecl + "<map><P A=\"&#9;&#10;&#13;\xc3\xa9x\" B=\"\xe6\x9d\xb1\xe4\xba\xac\"/></map>"}})
      .dump =
      "card 1\n  \\x09\\x0a\\x0d\\xc3 \"1\"\n  \\xe6\\x9d\\xb1\\xe4 \"2\"\n  ATTR \"\\x00\"\n";
  Hostile &raw =
      AddRow(&rows, "a map with raw control bytes does not parse",
             {{"list.xml", one}, {"listMap.xml", kDecl + "<map><P A=\"\x01\x02\x1f\"/></map>"}});
  raw.status = 1;
  raw.err_start = "mxml: ";
  raw.dump = "";
  return {rows.begin(), rows.end()};
}

class HostileInputTest : public testing::TestWithParam<Hostile> {};

TEST_P(HostileInputTest, NeitherCrashesNorHangs) {
  const Hostile &c = GetParam();
#ifdef __SANITIZE_ADDRESS__
  // Mini-XML grows a value's buffer a little at a time, and under
  // AddressSanitizer every realloc moves it: minutes for 16 MiB.  The
  // native and armhf suites run this row.
  if (c.files.size() > 0 && c.files[0].second.size() > (8u << 20))
    GTEST_SKIP() << "too slow under AddressSanitizer";
#endif
  TempDir dir;
  for (const auto &file : c.files) dir.Write(file.first, file.second);
  ASSERT_EQ(symlink("nowhere", (dir.path() + "/dangling.box").c_str()), 0);
  std::string box_before = ReadFile(dir.path() + "/out.box");
  ProcessResult run = RunProcess(BOXFILL_PATH, c.args, dir.path(), {}, 120);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start) << run.err;
  if (c.dump) {
    std::string dump = DumpBox(dir.path() + "/out.box");
    EXPECT_TRUE(dump == *c.dump) << dump.substr(0, 300);
  }
  if (c.out == "err: CreateSystemCard\n") {
    EXPECT_TRUE(ReadFile(dir.path() + "/out.box") == box_before) << "a refused box is untouched";
  }

  // boxdump on the same box path neither crashes nor hangs either; where
  // the row knows the box, it knows boxdump's status too.
  ProcessResult dump = RunProcess(BOXDUMP_PATH, {"out.box"}, dir.path(), {}, 120);
  if (c.dump)
    EXPECT_EQ(dump.status, c.dump->rfind("error: ", 0) == 0 ? 1 : 0) << dump.err;
  else
    EXPECT_TRUE(dump.status == 0 || dump.status == 1) << dump.status;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, testing::ValuesIn(HostileCases()), RowName());

TEST(HostileInputTest, TenThousandFieldsAreKeptInOrder) {
  TempDir dir;
  std::string data, map;
  WideRecord("v", &data, &map);
  dir.Write("list.xml", data);
  dir.Write("listMap.xml", map);
  ASSERT_EQ(Boxfill(dir).status, 0);
  std::string expected = "card 1\n";
  for (int i = 0; i < 10000; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04d", i);
    expected += std::string("  ") + tag + " \"v" + std::to_string(i) + "\"\n";
  }
  expected += "  ATTR \"\\x00\"\n";
  EXPECT_TRUE(DumpBox(dir.path() + "/out.box") == expected);
}

}  // namespace
