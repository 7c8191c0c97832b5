// boxfill and boxdump together, on the real card-box library.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mxml.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "box.h"
#include "box_helpers.h"
#include "dump_format.h"
#include "format.h"
#include "json_format.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

const char kUsage[] =
    "usage: boxdump [--json] [--card N]... BOX\n"
    "       boxdump --xml MAP [--card N]... BOX\n"
    "       boxdump --csv MAP [--card N]... BOX\n"
    "       boxdump --check [--card N]... BOX\n"
    "       boxdump --stats BOX\n"
    "       boxdump --help | --version\n";
const char kHelp[] =
    "Shows the cards of BOX in ascending card number, never changing the box.\n"
    "  --json       one JSON object a card a line; bytes that are not UTF-8 in hex\n"
    "  --card N     only card N, or the cards N-M (decimal, or hexadecimal with\n"
    "               0x); as often as wanted\n"
    "  --xml MAP    the cards as a data file for the map file MAP\n"
    "  --csv MAP    the cards as CSV: a header row, card and MAP's attribute names,\n"
    "               then a row a card\n"
    "  --check      read every card and value; print ok\n"
    "  --stats      the box's figures, one \"name: value\" a line\n"
    "  -h, --help   print this text\n"
    "  --version    print the version\n"
    "Options may stand among the operands; -- ends them.\n";

using FieldList = std::vector<std::pair<std::string, std::string>>;  // tag, value

// Builds a card on the system card through the library's calls and copies
// it to a card of its own, or, with copy false, leaves it as the system card
// that a killed import leaves.
void AddFields(int box, const FieldList &fields, bool copy = true) {
  _CardDelete(box, 0xFF00);
  TestKey key(0xFF00, "\0\0\0\0");
  ASSERT_EQ(_CardCreate(box, key.bytes), 0);
  for (const auto &field : fields) {
    TestKey field_key(0xFF00, field.first.c_str());
    ASSERT_EQ(_CardWrite(box, field_key.bytes, field.second.data(),
                         static_cast<unsigned>(field.second.size())),
              0);
  }
  if (!copy) return;
  unsigned short id = 0;
  ASSERT_EQ(_CardCopy(box, 0xFF00, &id), 0);
  _CardDelete(box, 0xFF00);
}

// The expected dump with every card number moved up by offset.
std::string Renumber(const std::string &dump, int offset) {
  std::string out;
  for (std::string line : Lines(dump)) {
    if (line.rfind("card ", 0) == 0)
      line = "card " + std::to_string(std::stoi(line.substr(5)) + offset);
    out += line + "\n";
  }
  return out;
}

// Puts the example's data file and map file in dir.
void WriteExample(const TempDir &dir) {
  dir.Write("contacts.xml", ReadFile(EXAMPLES_DIR "/contacts.xml"));
  dir.Write("contactsMap.xml", ReadFile(EXAMPLES_DIR "/contactsMap.xml"));
}

// Imports data as boxfill does into the box at name in dir, expecting
// status 0 and nothing on standard error; returns the run.
ProcessResult Import(const TempDir &dir, const std::string &data, const std::string &box) {
  ProcessResult fill = RunProcess(BOXFILL_PATH, {data, box}, dir.path());
  EXPECT_EQ(fill.status, 0) << data;
  EXPECT_EQ(fill.err, "") << data;
  return fill;
}

// The one line boxfill prints for the example: a record with an attribute
// the map lacks.
const char kExampleOut[] = "err: WriteAttribute, attr-name=nickname\n";

TEST(BoxdumpTest, ExampleImportedTwice) {
  TempDir dir;
  WriteExample(dir);
  const std::string expected = ReadFile(EXAMPLES_DIR "/contacts.dump");
  ASSERT_FALSE(expected.empty());

  for (int run = 1; run <= 2; ++run)
    EXPECT_EQ(Import(dir, "contacts.xml", "contacts.box").out, kExampleOut);
  ProcessResult dump = RunProcess(BOXDUMP_PATH, {"contacts.box"}, dir.path());
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(dump.out, expected + Renumber(expected, 34));
}

TEST(BoxdumpTest, Errors) {
  TempDir dir;
  dir.Write("text.box", "just some text, long enough to be read");
  dir.Write("good.box", OneCardBox());
  dir.Write("corrupt.box", FlipMiddleByte(OneCardBox()));
  dir.Write("map.xml", "<map><contact name=\"NAME\"/></map>");
  dir.Write("noTemplateMap.xml", kDecl + "<map><contact/></map>");
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {.args = {}, .status = 2, .err = kUsage},
      {.args = {"a.box", "b.box"}, .status = 2, .err = kUsage},
      {.args = {"--stats"}, .status = 2, .err = kUsage},
      {.args = {"--check", "a.box", "b.box"}, .status = 2, .err = kUsage},
      {.args = {"--xml", "good.box"}, .status = 2, .err = kUsage},
      {.args = {"good.box", "--xml"},
       .status = 2,
       .err = "boxdump: option --xml needs an argument\n" + std::string(kUsage)},
      {.args = {"--bogus", "good.box"},
       .status = 2,
       .err = "boxdump: unknown option --bogus\n" + std::string(kUsage)},
      {.args = {"good.box", "--json=yes"},
       .status = 2,
       .err = "boxdump: option --json takes no argument\n" + std::string(kUsage)},
      {.args = {"-x"}, .status = 2, .err = "boxdump: unknown option -x\n" + std::string(kUsage)},
      {.args = {"--json", "--stats", "good.box"},
       .status = 2,
       .err = "boxdump: only one of --json, --xml, --csv, --check and --stats\n" +
              std::string(kUsage)},
      {.args = {"--stats", "--card", "1", "good.box"},
       .status = 2,
       .err = "boxdump: --card does not go with --stats\n" + std::string(kUsage)},
      {.args = {"--card", "3-1", "good.box"},
       .status = 2,
       .err = "boxdump: 3-1: not a card number (0 to 65535, or N-M)\n" + std::string(kUsage)},
      {.args = {"--card", "70000", "good.box"},
       .status = 2,
       .err = "boxdump: 70000: not a card number (0 to 65535, or N-M)\n" + std::string(kUsage)},
      {.args = {"missing.box"}, .status = 1, .err = "boxdump: missing.box: no such file\n"},
      {.args = {"--", "missing.box"}, .status = 1, .err = "boxdump: missing.box: no such file\n"},
      {.args = {"--", "--stats"}, .status = 1, .err = "boxdump: --stats: no such file\n"},
      {.args = {"missing.box", "--stats"},
       .status = 1,
       .err = "boxdump: missing.box: no such file\n"},
      {.args = {"text.box"}, .status = 1, .err = "boxdump: text.box: not a box\n"},
      {.args = {"."}, .status = 1, .err = "boxdump: .: not a box (not a regular file)\n"},
      {.args = {"corrupt.box"},
       .status = 1,
       .err = "boxdump: corrupt.box: corrupt at byte offset 126\n"},
      {.args = {"--stats", "corrupt.box"},
       .status = 1,
       .err = "boxdump: corrupt.box: corrupt at byte offset 126\n"},
      {.args = {"--check", "corrupt.box"},
       .status = 1,
       .err = "boxdump: corrupt.box: corrupt at byte offset 126\n"},
      {.args = {"--check", "text.box"}, .status = 1, .err = "boxdump: text.box: not a box\n"},
      {.args = {"--check", "missing.box"},
       .status = 1,
       .err = "boxdump: missing.box: no such file\n"},
      {.args = {"--xml", "noMap.xml", "good.box"},
       .status = 1,
       .err = "boxdump: noMap.xml: No such file or directory\n"},
      {.args = {"--xml", "noTemplateMap.xml", "good.box"},
       .status = 1,
       .err = "boxdump: noTemplateMap.xml: no element with an attribute, so no template\n"},
      {.args = {"--xml", "map.xml", "corrupt.box"},
       .status = 1,
       .err = "boxdump: corrupt.box: corrupt at byte offset 126\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    ProcessResult result = RunProcess(BOXDUMP_PATH, c.args, dir.path());
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }

  zdtm::OpenError error;
  auto writer = zdtm::Box::Open(dir.path() + "/good.box", zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(writer);
  // A box open in a writer is shown as of its last commit.
  ASSERT_EQ(AddCardTo(writer.get(), {{Tag("NAME"), "y"}}), 0);
  ASSERT_EQ(writer->Create(7), 0);
  ProcessResult busy = RunProcess(BOXDUMP_PATH, {"good.box"}, dir.path());
  EXPECT_EQ(busy.status, 0);
  EXPECT_EQ(busy.err, "");
  EXPECT_EQ(busy.out,
            "card 1\n  NAME \"x\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n"
            "card 2\n  NAME \"y\"\n  ATTR \"\\x00\"\n"
            "card 65280\n  NAME \"y\"\n  ATTR \"\\x00\"\n");
}

// Help wins over everything else on the command line, wherever it stands.
TEST(BoxdumpTest, HelpAndVersion) {
  const std::string help = std::string(kUsage) + kHelp;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {.args = {"--help"}, .out = help},
      {.args = {"-h"}, .out = help},
      {.args = {"missing.box", "--json", "--help"}, .out = help},
      {.args = {"--version"}, .out = "boxdump " BOXFILL_VERSION "\n"},
      {.args = {"a.box", "b.box", "--version"}, .out = "boxdump " BOXFILL_VERSION "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    ProcessResult result = RunProcess(BOXDUMP_PATH, c.args, ".");
    EXPECT_EQ(result.status, 0) << c.args.back();
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

// --stats and --check on a good box, one whose last batch was cut off (an
// import killed before its close deleted the system card), an empty box
// and a compacted one.
TEST(BoxdumpTest, StatsAndCheck) {
  TempDir dir;
  const std::string example = ReadFile(TEST_DATA_DIR "/contacts-v2.box");
  dir.Write("example.box", example);
  // Cut inside its last batch, synced before it (here: nothing synced).
  std::string torn = example.substr(0, example.size() - 5);
  dir.Write("torn.box", torn.replace(0, zdtm::kHeaderSize, zdtm::EncodeHeader(zdtm::kHeaderSize)));
  _BoxClose(_BoxOpen((dir.path() + "/empty.box").c_str()));
  {
    // Nine of ten cards deleted: the close compacts the box.
    int box = _BoxOpen((dir.path() + "/compacted.box").c_str());
    for (int i = 0; i < 10; ++i) AddCard(box, "name " + std::to_string(i), "12345");
    for (unsigned short n = 1; n <= 9; ++n) _CardDelete(box, n);
    _BoxClose(box);
  }
  auto stats = [](int cards, const char *system_card, int fields, int value_bytes, long file_bytes,
                  long dead_bytes) {
    return "cards: " + std::to_string(cards) + "\nsystem card: " + system_card +
           "\nfree numbers: " + std::to_string(0xFEFF - cards) +
           "\nfields: " + std::to_string(fields) + "\nvalue bytes: " + std::to_string(value_bytes) +
           "\nfile bytes: " + std::to_string(file_bytes) +
           "\ndead bytes: " + std::to_string(dead_bytes) + "\n";
  };
  const long compacted_size = FileSize(dir.path() + "/compacted.box");
  ASSERT_LT(compacted_size, 200);
  const struct {
    std::string box, stats;
  } cases[] = {
      // 34 cards of 5 fields; the import's 34 commits and 33 deletions of
      // the system card are dead.
      {.box = "example.box", .stats = stats(34, "absent", 170, 1917, 4039, 759)},
      // The system card shares its record with card 34: live as a copy.
      {.box = "torn.box", .stats = stats(34, "present", 175, 1971, 4019, 726)},
      {.box = "empty.box",
       .stats = stats(0, "absent", 0, 0, FileSize(dir.path() + "/empty.box"), 0)},
      {.box = "compacted.box", .stats = stats(1, "absent", 3, 12, compacted_size, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.box);
    ProcessResult result = RunProcess(BOXDUMP_PATH, {"--stats", c.box}, dir.path());
    EXPECT_EQ(result.status, 0) << c.box;
    EXPECT_EQ(result.out, c.stats) << c.box;
    EXPECT_EQ(result.err, "");
    result = RunProcess(BOXDUMP_PATH, {"--check", c.box}, dir.path());
    EXPECT_EQ(result.status, 0) << c.box;
    EXPECT_EQ(result.out, "ok\n") << c.box;
    EXPECT_EQ(result.err, "");
  }
}

// The figure "name: N" of a --stats output, or -1.
long StatsFigure(const std::string &stats, const std::string &name) {
  for (const std::string &line : Lines(stats))
    if (line.rfind(name + ": ", 0) == 0) return std::stol(line.substr(name.size() + 2));
  return -1;
}

// Cards that share one record, most of them deleted: --stats counts the
// copies as the close's compaction writes them, so the file it leaves is
// the live part that --stats saw.
TEST(BoxdumpTest, StatsOfCardsSharingARecord) {
  TempDir dir;
  const std::string path = dir.path() + "/shared.box";
  zdtm::OpenError error;
  auto box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->Create(1), 0);
  for (char i = '0'; i <= '9'; ++i) {
    const std::string tag = std::string("TAG") + i, value = "value " + tag;
    ASSERT_EQ(box->Write(1, Tag(tag.c_str()), value.data(), 9), 0);
  }
  for (int i = 0; i < 4000; ++i) {
    uint16_t copy = 0;
    ASSERT_EQ(box->Copy(1, &copy), 0);
  }
  for (uint16_t n = 2; n <= 2001; ++n) ASSERT_EQ(box->Delete(n), 0);
  uint16_t last = 0;
  ASSERT_EQ(box->Copy(1, &last), 0);  // commits the deletions
  ProcessResult result = RunProcess(BOXDUMP_PATH, {"--stats", "shared.box"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const long file_bytes = StatsFigure(result.out, "file bytes");
  const long dead_bytes = StatsFigure(result.out, "dead bytes");
  EXPECT_GT(dead_bytes, file_bytes / 2);
  ASSERT_EQ(box->Close(), 0);
  EXPECT_EQ(FileSize(path), file_bytes - dead_bytes);
}

// Output that does not reach its file is an error.  The large box's dump
// fills the output buffer many times over: once a write has failed, a
// later flush of the (dropped) buffer succeeds, so only checking every
// write catches it.
TEST(BoxdumpTest, WriteErrors) {
  TempDir dir;
  dir.Write("small.box", ReadFile(TEST_DATA_DIR "/contacts.box"));
  WriteExample(dir);
  {
    int box = _BoxOpen((dir.path() + "/large.box").c_str());
    for (int i = 0; i < 3000; ++i) AddCard(box, "name " + std::to_string(i), "+1 555 0100");
    _BoxClose(box);
  }
  const std::vector<std::string> to_full = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "-"};
  const std::vector<std::string> cases[] = {
      {"small.box"},
      {"large.box"},
      {"--stats", "small.box"},
      {"--check", "small.box"},
      {"--xml", "contactsMap.xml", "small.box"},
      {"--xml", "contactsMap.xml", "large.box"},
      {"--json", "large.box"},
      {"--json", "--card", "1", "small.box"},
      {"--help"},
      {"--version"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(ArgsText(args));
    ProcessResult result = RunProcess(BOXDUMP_PATH, args, dir.path(), {}, 300, to_full);
    EXPECT_EQ(result.status, 1) << args.back();
    EXPECT_EQ(result.err, "boxdump: write error: No space left on device\n") << args.back();
  }
  // Closed standard output, where the box's descriptor would have been.
  const std::vector<std::string> closed = {"/bin/sh", "-c", "exec \"$@\" >&-", "-"};
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"small.box"}, {"large.box"}, {"--json", "small.box"}}) {
    SCOPED_TRACE(ArgsText(args));
    ProcessResult result = RunProcess(BOXDUMP_PATH, args, dir.path(), {}, 300, closed);
    EXPECT_EQ(result.status, 1) << args.back();
    EXPECT_EQ(result.err, "boxdump: write error: Bad file descriptor\n") << args.back();
  }
}

// Exports first.box with the map mapName as back.xml (with its map, so
// that boxfill can read it), imports that into second.box, and expects
// both boxes to show the same.
void ExpectRoundTrip(const TempDir &dir, const std::string &map_name, int cards) {
  ProcessResult out = RunProcess(BOXDUMP_PATH, {"--xml", map_name, "first.box"}, dir.path());
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.out.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", 0), 0u);
  // One element a line: no tab or carriage return anywhere, and none of the
  // values' line feeds, which an XML reader would turn into spaces.
  EXPECT_EQ(out.out.find_first_of("\t\r"), std::string::npos);
  EXPECT_EQ(std::count(out.out.begin(), out.out.end(), '\n'), cards + 3);
  dir.Write("back.xml", out.out);
  dir.Write("backMap.xml", dir.Read(map_name));
  EXPECT_EQ(Import(dir, "back.xml", "second.box").out, "");
  const std::string first = DumpBox(dir.path() + "/first.box");
  EXPECT_NE(first.find("card " + std::to_string(cards) + "\n"), std::string::npos);
  EXPECT_EQ(DumpBox(dir.path() + "/second.box"), first);
}

// A card's record element as Mini-XML saves it: the element built with
// every field the export keeps, saved whole without wrapping, and tab, line
// feed, carriage return and U+FEFF then written as character references.
// The export writes its elements itself, a field at a time; this is what
// each must equal byte for byte.
std::string MiniXmlElement(const std::string &name,
                           const std::vector<std::pair<std::string, std::string>> &attrs) {
  mxml_node_t *element = mxmlNewElement(MXML_NO_PARENT, name.c_str());
  for (const auto &attr : attrs)
    mxmlElementSetAttr(element, attr.first.c_str(), attr.second.c_str());
  mxmlSetWrapMargin(0);
  char *saved = mxmlSaveAllocString(element, MXML_NO_CALLBACK);
  mxmlDelete(element);
  std::string text(saved);
  std::free(saved);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out = "  ";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t')
      out += "&#9;";
    else if (text[i] == '\n')
      out += "&#10;";
    else if (text[i] == '\r')
      out += "&#13;";
    else if (text.compare(i, 3, "\xef\xbb\xbf") == 0)
      out += "&#65279;", i += 2;
    else
      out += text[i];
  }
  return out + "\n";
}

// Each card of awkward values (one value a card, under attribute a, or
// several, a piece boundary inside long ones) exports as Mini-XML's own
// element of the fields kept.
TEST(BoxdumpTest, XmlElementsAreMiniXmlsOwn) {
  std::string long_mix;
  while (long_mix.size() < (300 << 10)) long_mix += "a<b>&\"'\t\n\r\xef\xbb\xbf\xc3\xa9 ";
  const std::string values[] = {
      "",
      "plain",
      "\"quoted\" and 'apostrophes'",
      "<tag attr=\"1\"/> & &amp; &#10; ]]>",
      "tab\tline\nreturn\r\n",
      "\xef\xbb\xbf"
      "at the start and in\xef\xbb\xbf"
      "the middle",
      "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 nbsp\xc2\xa0 nel\xc2\x85 ls\xe2\x80\xa8 "
      "rlo\xe2\x80\xae end",
      std::string(200 << 10, '&'),
      std::string(100 << 10, '\n') + "x",
      long_mix,
  };
  TempDir dir;
  dir.Write("map.xml", "<map><r a=\"AAAA\" b=\"BBBB\" c=\"CCCC\"/></map>");
  std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cards>\n";
  std::vector<TestFields> cards;
  for (const std::string &value : values) {
    cards.push_back({{Tag("AAAA"), value}});
    expected += MiniXmlElement("r", {{"a", value}});
  }
  // Fields kept and left out side by side: a control byte, invalid UTF-8,
  // a tag not in the map; and a card with no attribute at all.
  cards.push_back({{Tag("BBBB"), "b<"},
                   {Tag("CCCC"), "bell\a"},
                   {Tag("ZZZZ"), "unmapped"},
                   {Tag("AAAA"), long_mix}});
  expected += MiniXmlElement("r", {{"b", "b<"}, {"a", long_mix}});
  cards.push_back({{Tag("CCCC"), "\xff"}, {Tag("AAAA"), ""}});
  expected += MiniXmlElement("r", {{"a", ""}});
  cards.push_back({{Tag("ZZZZ"), "unmapped"}});
  expected += MiniXmlElement("r", {});
  expected += "</cards>\n";
  WriteFile(dir.path() + "/awkward.box", BoxBytes([&](int box) {
              for (const TestFields &fields : cards) {
                BoxHandle handle{box};
                ASSERT_EQ(AddCardTo(&handle, fields), 0);
              }
            }));
  ProcessResult out = RunProcess(BOXDUMP_PATH, {"--xml", "map.xml", "awkward.box"}, dir.path());
  EXPECT_EQ(out.status, 1);  // for the fields left out
  EXPECT_EQ(out.err.substr(out.err.rfind("boxdump: ")),
            "boxdump: 4 fields left out, of 3 cards (a control byte XML cannot carry: 1; not in "
            "the map: 2; not valid UTF-8: 1)\n");
  EXPECT_TRUE(out.out == expected)
      << "the export differs from Mini-XML's first at byte "
      << std::mismatch(out.out.begin(), out.out.end(), expected.begin(), expected.end()).first -
             out.out.begin();
}

// The example's nickname attribute is not in the map, so its file does not
// come back, but its box does.
TEST(BoxdumpTest, XmlRoundTripOfTheExample) {
  TempDir dir;
  WriteExample(dir);
  EXPECT_EQ(Import(dir, "contacts.xml", "first.box").out, kExampleOut);
  ExpectRoundTrip(dir, "contactsMap.xml", 34);
}

// Values with entities, non-ASCII text, tabs, line feeds and carriage
// returns (raw and as character references), empty values, attributes in
// varying order and number; a map whose tags are short ("ID" is "ID\0\0")
// and shared (alias and name: the first one names the field).
TEST(BoxdumpTest, XmlRoundTripOfGeneratedValues) {
  const char *const pieces[] = {"&amp;",      "&lt;",       "&gt;",
                                "&quot;",     "&apos;",     "&#233;",
                                "&#x1F600;",  "Zo\xc3\xab", "\xe6\x9d\xb1\xe4\xba\xac",
                                "&#9;",       "&#10;",      "&#13;",
                                "&#13;&#10;", "\t",         "\n",
                                "\r\n",       "a  b ",      " ",
                                "]]>",        "x",          "\xe2\x82\xac",
                                "&#x85;",     "&#127;"};
  const size_t piece_count = sizeof pieces / sizeof pieces[0];
  const char *const names[] = {"name", "note", "id", "city"};
  std::string data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list>\n";
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  };
  const int kRecords = 60;
  for (int r = 0; r < kRecords; ++r) {
    data += "  <entry";
    uint32_t first = next(4), count = 1 + next(4);
    for (uint32_t a = 0; a < count; ++a) {
      data += std::string(" ") + names[(first + a) % 4] + "=\"";
      for (uint32_t p = next(5); p > 0; --p) data += pieces[next(piece_count)];
      data += "\"";
    }
    data += "/>\n";
  }
  data += "</list>\n";
  TempDir dir;
  dir.Write("list.xml", data);
  const std::string map =
      kDecl +
      "<map>\n"
      "  <entry name=\"NAME\" note=\"NOTE\" id=\"ID\" alias=\"NAME\" city=\"CITY\"/>\n</map>\n";
  dir.Write("listMap.xml", map);
  Import(dir, "list.xml", "first.box");
  const std::string dump = DumpBox(dir.path() + "/first.box");
  for (const char *shown : {"\\x09", "\\x0a", "\\x0d", "&", "<", ">", "\\\"", "'", "Zo\xc3\xab",
                            "\xf0\x9f\x98\x80", "ID\\x00\\x00", "\"\""})
    EXPECT_NE(dump.find(shown), std::string::npos) << shown;
  ExpectRoundTrip(dir, "listMap.xml", kRecords);
}

// Values that boxfill cannot store from a file of its own but a card can
// hold: U+FEFF, which Mini-XML's reader drops as a byte order mark, alone,
// first, last and between other text.
TEST(BoxdumpTest, XmlRoundTripOfAByteOrderMark) {
  const std::string bom = "\xef\xbb\xbf";
  TempDir dir;
  dir.Write("contactsMap.xml", ReadFile(EXAMPLES_DIR "/contactsMap.xml"));
  int box = _BoxOpen((dir.path() + "/first.box").c_str());
  const std::string attr(1, '\0');
  AddFields(box, {{"NAME", bom}, {"TELE", bom + "1"}, {"ATTR", attr}});
  AddFields(box, {{"NAME", "a" + bom + "b" + bom}, {"CITY", "\xe2\x80\x8b"}, {"ATTR", attr}});
  _BoxClose(box);
  ExpectRoundTrip(dir, "contactsMap.xml", 2);
}

std::string Repeat(const std::string &text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// --json: one object a card a line.  Bytes that are UTF-8 are JSON text,
// escaped where JSON needs it or a terminal would act on them; others are
// kept whole in hex.  jq reads every line back to the same bytes.
TEST(BoxdumpTest, Json) {
  const struct {
    std::string tag, value, json;  // json: the field's object
  } cases[] = {
      {"NAME", "Ann", R"({"tag":"NAME","value":"Ann"})"},
      {"EMPT", "", R"({"tag":"EMPT","value":""})"},
      {"QUOT", "\"q\" \\ /", R"({"tag":"QUOT","value":"\"q\" \\ /"})"},
      {"CTRL", std::string("\0\x01\b\t\n\v\f\r\x1b[1m\x1f \x7f", 15),
       R"({"tag":"CTRL","value":"\u0000\u0001\b\t\n\u000b\f\r\u001b[1m\u001f \u007f"})"},
      {"TEXT", "Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80 \xef\xbf\xbe",
       "{\"tag\":\"TEXT\",\"value\":\"Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80 \xef\xbf\xbe\"}"},
      // U+0085, U+202E, U+2028
      {"DISP", "\xc2\x85|\xe2\x80\xae|\xe2\x80\xa8",
       R"({"tag":"DISP","value":"\u0085|\u202e|\u2028"})"},
      {"CITY", "caf\xe9", R"({"tag":"CITY","value_hex":"636166e9"})"},
      // an encoded surrogate, an overlong '/', a sequence cut short
      {"SURR", "\xed\xa0\x80", R"({"tag":"SURR","value_hex":"eda080"})"},
      {"OVER", "\xc0\xaf", R"({"tag":"OVER","value_hex":"c0af"})"},
      {"CUT_", "ab\xe2\x82", R"({"tag":"CUT_","value_hex":"6162e282"})"},
      {std::string("ID\0\0", 4), "7", R"({"tag":"ID\u0000\u0000","value":"7"})"},
      {"\xff\xfe"
       "AB",
       "x", R"({"tag_hex":"fffe4142","value":"x"})"},
      // Long values, written in pieces: none may break an escape.
      {"LONG", Repeat("\x01\"\xc3\xab\xe2\x80\xae", 40000),
       "{\"tag\":\"LONG\",\"value\":\"" + Repeat("\\u0001\\\"\xc3\xab\\u202e", 40000) + "\"}"},
      {"LHEX", Repeat("\xe9\x01", 50000),
       "{\"tag\":\"LHEX\",\"value_hex\":\"" + Repeat("e901", 50000) + "\"}"},
  };
  TempDir dir;
  FieldList fields;
  std::string line = "{\"card\":1,\"fields\":[";
  std::string decoded;  // what jq gives back, field by field
  for (const auto &c : cases) {
    fields.emplace_back(c.tag, c.value);
    line += (&c == cases ? "" : ",") + c.json;
    decoded += c.json.find("value_hex") == std::string::npos ? c.value : "<hex>";
    decoded += '\n';
  }
  line += "]}\n";
  int box = _BoxOpen((dir.path() + "/odd.box").c_str());
  AddFields(box, fields);
  AddFields(box, {{"NAME", "second"}});
  AddFields(box, {{"NAME", "left over"}}, false);
  _BoxClose(box);

  ProcessResult result = RunProcess(BOXDUMP_PATH, {"odd.box", "--json"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, line +
                            R"({"card":2,"fields":[{"tag":"NAME","value":"second"}]})"
                            "\n" +
                            R"({"card":65280,"fields":[{"tag":"NAME","value":"left over"}]})"
                            "\n");
  result = RunProcess(BOXDUMP_PATH, {"--card", "1", "--json", "odd.box"}, dir.path());
  EXPECT_EQ(result.out, line);
  if (std::system("command -v jq > /dev/null") != 0) GTEST_SKIP() << "jq is not installed";
  dir.Write("card.json", result.out);
  const std::string jq = "cd '" + dir.path() +
                         "' && jq -j '.fields[] | (.value // \"<hex>\"), \"\\n\"' card.json "
                         "> decoded 2> jq.err";
  EXPECT_EQ(std::system(jq.c_str()), 0) << dir.Read("jq.err");
  EXPECT_EQ(dir.Read("decoded"), decoded);
}

// --card, as boxrm takes card numbers, limits each form to those cards, in
// ascending order, each once; a card asked for that the box lacks is said
// as boxrm says it, and makes the status 1.
TEST(BoxdumpTest, Cards) {
  TempDir dir;
  WriteExample(dir);
  dir.Write("cards.box", BoxBytes([](int box) {
              for (int i = 1; i <= 5; ++i) AddCard(box, "n" + std::to_string(i), "1");
              _CardDelete(box, 3);
            }));
  auto card = [](int n) {
    return "card " + std::to_string(n) + "\n  NAME \"n" + std::to_string(n) +
           "\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n";
  };
  auto json = [](int n) {
    return "{\"card\":" + std::to_string(n) + ",\"fields\":[{\"tag\":\"NAME\",\"value\":\"n" +
           std::to_string(n) +
           "\"},{\"tag\":\"TELE\",\"value\":\"1\"},{\"tag\":\"ATTR\",\"value\":\"\\u0000\"}]}\n";
  };
  auto xml = [](const std::string &elements) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cards>\n" + elements + "</cards>\n";
  };
  const struct {
    std::vector<std::string> args;
    int status = 0;
    std::string out, err;
  } cases[] = {
      {.args = {"--card", "2", "cards.box"}, .out = card(2)},
      {.args = {"cards.box", "--card", "4", "--card", "0x1"}, .out = card(1) + card(4)},
      {.args = {"--card=2-4", "--card", "4", "cards.box"}, .out = card(2) + card(4)},
      {.args = {"--card", "0001-2", "--json", "cards.box"}, .out = json(1) + json(2)},
      {.args = {"--card", "3", "--card", "5", "cards.box"},
       .status = 1,
       .out = card(5),
       .err = "boxdump: card 3: no such card\n"},
      {.args = {"--card", "6-0xFFFF", "--card", "1", "cards.box"},
       .status = 1,
       .out = card(1),
       .err = "boxdump: cards 6-65535: no such card\n"},
      {.args = {"--check", "--card", "2-3", "cards.box"}, .out = "ok\n"},
      {.args = {"--check", "--card", "3", "cards.box"},
       .status = 1,
       .err = "boxdump: card 3: no such card\n"},
      {.args = {"--xml", "contactsMap.xml", "--card", "5", "cards.box"},
       .out = xml("  <contact name=\"n5\" phone=\"1\" />\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    ProcessResult result = RunProcess(BOXDUMP_PATH, c.args, dir.path());
    EXPECT_EQ(result.status, c.status) << c.args[1];
    EXPECT_EQ(result.out, c.out) << c.args[1];
    EXPECT_EQ(result.err, c.err) << c.args[1];
  }
}

// The wrong map: every field is left out, but only the first few are said
// one by one, then one line counts them all.
TEST(BoxdumpTest, XmlWithTheWrongMap) {
  TempDir dir;
  WriteExample(dir);
  dir.Write("otherMap.xml", kMap);  // NAME and TELE, named A and B
  dir.Write("many.box", BoxBytes([](int box) {
              for (int i = 1; i <= 400; ++i)
                AddFields(box, {{"MAIL", "a@b"}, {"CITY", "c"}, {"NAME", "n"}});
              AddFields(box, {{"NAME", std::string("\x01", 1)}});
            }));
  ProcessResult result =
      RunProcess(BOXDUMP_PATH, {"--xml", "otherMap.xml", "many.box"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "boxdump: card 1: tag MAIL: not in the map; left out\n"
            "boxdump: card 1: tag CITY: not in the map; left out\n"
            "boxdump: card 2: tag MAIL: not in the map; left out\n"
            "boxdump: card 2: tag CITY: not in the map; left out\n"
            "boxdump: card 3: tag MAIL: not in the map; left out\n"
            "boxdump: 801 fields left out, of 401 cards (not in the map: 800; a control byte "
            "XML cannot carry: 1)\n");
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 401 + 3);
}

// A field whose value XML 1.0 cannot carry or whose tag the map lacks is
// left out with a line on standard error, and the status is 1; the rest of
// the card is written.  The ATTR field and the system card are left out
// without a word.
TEST(BoxdumpTest, XmlLeavesOutWhatItCannotCarry) {
  const struct {
    std::string tag, value, err;  // err: "" for a field that is written
  } cases[] = {
      {"NAME", "tab\tand\xc2\x85", ""},
      {"TELE", std::string("nul\0", 4), "a control byte XML cannot carry"},
      {"MAIL", "\x1b[31m", "a control byte XML cannot carry"},
      {"CITY", "caf\xe9", "not valid UTF-8"},
      {"NOTE", "x", "not in the map"},
      {std::string("ID\0\0", 4), "7", "not in the map"},
  };
  TempDir dir;
  WriteExample(dir);
  FieldList fields;
  std::string expected_err;
  for (const auto &c : cases) {
    fields.emplace_back(c.tag, c.value);
    if (!c.err.empty())
      expected_err += "boxdump: card 1: tag " + boxtools::EscapeTag(c.tag.substr(0, 4)) + ": " +
                      c.err + "; left out\n";
  }
  expected_err +=
      "boxdump: 5 fields left out, of 1 card (a control byte XML cannot carry: 2; not valid "
      "UTF-8: 1; not in the map: 2)\n";
  fields.emplace_back("ATTR", std::string(1, '\0'));
  int box = _BoxOpen((dir.path() + "/odd.box").c_str());
  AddFields(box, fields);
  AddFields(box, {{"NAME", "left over"}}, false);
  _BoxClose(box);
  ProcessResult result =
      RunProcess(BOXDUMP_PATH, {"--xml", "contactsMap.xml", "odd.box"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cards>\n"
            "  <contact name=\"tab&#9;and\xc2\x85\" />\n</cards>\n");
}
// The map's namespace declarations go on the export's root, so that
// readers that know namespaces take the prefixed names; they name no field.
TEST(BoxdumpTest, XmlCarriesTheMapsNamespaces) {
  TempDir dir;
  dir.Write("map.xml", kDecl +
                           "<map><g xmlns=\"urn:d&amp;\" xmlns:ink=\"urn:i\" ink:label=\"NAME\"/>"
                           "</map>\n");
  int box = _BoxOpen((dir.path() + "/g.box").c_str());
  AddFields(box, {{"NAME", "a"}, {"ATTR", std::string(1, '\0')}});
  _BoxClose(box);
  ProcessResult result = RunProcess(BOXDUMP_PATH, {"--xml", "map.xml", "g.box"}, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<cards xmlns=\"urn:d&amp;\" xmlns:ink=\"urn:i\">\n  <g ink:label=\"a\" />\n</cards>\n");
}

// --csv: a header row (card, then the map's attribute names in the
// template's order, namespace declarations and a name whose tag an earlier
// one has apart), a row a card in RFC 4180 quoting with CRLF line ends,
// fields the map lacks left out as --xml leaves them out, --card applied.
struct CsvCase {
  std::string name;
  std::string map;  // the template element
  std::vector<FieldList> cards;
  std::vector<std::string> options;
  int status;
  std::string out, err;
};

void PrintTo(const CsvCase &c, std::ostream *os) { *os << c.name; }

class BoxdumpCsvTest : public testing::TestWithParam<CsvCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxdumpCsvTest,
    testing::Values(CsvCase{"plain",
                            "<P A=\"NAME\" B=\"TELE\"/>",
                            {{{"NAME", "Ann"}, {"TELE", "1"}}, {{"TELE", "2"}}},
                            {},
                            0,
                            "card,A,B\r\n1,Ann,1\r\n2,,2\r\n",
                            ""},
                    CsvCase{
                        "quoting",
                        "<P A=\"NAME\" B=\"TELE\"/>",
                        {{{"NAME", "a,b"}, {"TELE", "say \"hi\""}},
                         {{"NAME", "line\nfeed"}, {"TELE", "cr\r"}},
                         {{"NAME", " spaced "}, {"TELE", ""}}},
                        {},
                        0,
                        "card,A,B\r\n1,\"a,b\",\"say \"\"hi\"\"\"\r\n2,\"line\nfeed\",\"cr\r\"\r\n"
                        "3, spaced ,\r\n",
                        ""},
                    CsvCase{"columns in the template's order, one a tag",
                            "<P xmlns:x=\"urn:x\" x:b=\"TELE\" a=\"NAME\" c=\"TELE\"/>",
                            {{{"NAME", "n"}, {"TELE", "t"}}},
                            {},
                            0,
                            "card,x:b,a\r\n1,t,n\r\n",
                            ""},
                    CsvCase{"a field the map lacks",
                            "<P A=\"NAME\"/>",
                            {{{"NAME", "n"}, {"MAIL", "m"}}},
                            {},
                            1,
                            "card,A\r\n1,n\r\n",
                            "boxdump: card 1: tag MAIL: not in the map; left out\n"
                            "boxdump: 1 field left out, of 1 card (not in the map: 1)\n"},
                    CsvCase{"chosen cards",
                            "<P A=\"NAME\"/>",
                            {{{"NAME", "1"}}, {{"NAME", "2"}}, {{"NAME", "3"}}},
                            {"--card", "2-3"},
                            0,
                            "card,A\r\n2,2\r\n3,3\r\n",
                            ""}),
    RowName());

TEST_P(BoxdumpCsvTest, Rows) {
  const CsvCase &c = GetParam();
  TempDir dir;
  dir.Write("map.xml", kDecl + "<map>" + c.map + "</map>\n");
  int box = _BoxOpen((dir.path() + "/cards.box").c_str());
  for (const FieldList &fields : c.cards) {
    FieldList with_attr = fields;
    with_attr.emplace_back("ATTR", std::string(1, '\0'));
    AddFields(box, with_attr);
  }
  _BoxClose(box);
  std::vector<std::string> args = {"--csv", "map.xml"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("cards.box");
  ProcessResult result = RunProcess(BOXDUMP_PATH, args, dir.path());
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// The example's export, read back by sqlite3's .import as a table of
// its own, where sqlite3 is there.
TEST(BoxdumpTest, CsvImportedBySqlite) {
  if (std::system("command -v sqlite3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3";
  TempDir dir;
  WriteExample(dir);
  Import(dir, "contacts.xml", "contacts.box");
  ProcessResult csv =
      RunProcess(BOXDUMP_PATH, {"--csv", "contactsMap.xml", "contacts.box"}, dir.path());
  ASSERT_EQ(csv.status, 0) << csv.err;
  dir.Write("contacts.csv", csv.out);
  const std::string query = "cd '" + dir.path() +
                            "' && sqlite3 -csv :memory: '.import contacts.csv c' "
                            "'select count(*), count(distinct name) from c' > count.txt";
  ASSERT_EQ(std::system(query.c_str()), 0);
  EXPECT_EQ(ReadFile(dir.path() + "/count.txt"), "34,34\n");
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
    SCOPED_TRACE(box);
    ProcessResult dump = RunProcess(BOXDUMP_PATH, {box}, ".");
    EXPECT_EQ(dump.status, 0) << box;
    EXPECT_EQ(dump.out, expected) << box;
  }

  TempDir dir;
  WriteExample(dir);
  Import(dir, "contacts.xml", "new.box");
  // The meta slots' sequence numbers count the syncs, which an import
  // slower than a second makes more of: the header is compared by what its
  // slots name, the rest byte for byte.
  std::string made = ReadFile(dir.path() + "/new.box");
  std::string fixture = ReadFile(TEST_DATA_DIR "/contacts-v2.box");
  EXPECT_TRUE(ClosedCleanly(made));
  EXPECT_TRUE(made.compare(0, zdtm::kMetaSlotOffset[0], fixture, 0, zdtm::kMetaSlotOffset[0]) == 0);
  EXPECT_TRUE(made.substr(zdtm::kHeaderSize) == fixture.substr(zdtm::kHeaderSize));

  const std::string v1 = ReadFile(TEST_DATA_DIR "/contacts.box");
  ASSERT_EQ(v1[8], zdtm::kVersion1);
  dir.Write("old.box", v1);
  EXPECT_EQ(Import(dir, "contacts.xml", "old.box").out, kExampleOut);
  EXPECT_EQ(ReadFile(dir.path() + "/old.box")[8], zdtm::kVersion);
  EXPECT_EQ(DumpBox(dir.path() + "/old.box"), expected + Renumber(expected, 34));
}

// A box of one card: a field holding value inline, then an update giving
// the card refs more fields that each refer to that value (or, with type
// kCard, a card 2 of those fields).
std::string BoxReferringTo(const std::string &value, int refs,
                           zdtm::RecordType type = zdtm::kUpdate) {
  std::string records, payload;
  zdtm::PutFixed16(&payload, 1);
  zdtm::PutVarint(&payload, 1);
  payload += "VALU";
  zdtm::PutVarint(&payload, uint64_t{value.size()} << 1);
  const uint64_t at = zdtm::kHeaderSize + zdtm::kFrameSize + payload.size();
  payload += value;
  zdtm::AppendRecord(&records, zdtm::kCard, payload);
  zdtm::AppendRecord(&records, zdtm::kCommit, "");
  payload.clear();
  zdtm::PutFixed16(&payload, type == zdtm::kCard ? 2 : 1);
  zdtm::PutVarint(&payload, static_cast<uint64_t>(refs));
  for (int i = 0; i < refs; ++i) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "F%03d", i % 1000);
    // Past a thousand, tags of any bytes, so that none comes twice.
    if (i >= 1000) std::memcpy(tag, &i, 4);
    payload.append(tag, 4);
    zdtm::PutVarint(&payload, (uint64_t{value.size()} << 1) | 1);
    zdtm::PutVarint(&payload, at);
  }
  if (refs > 0) {
    zdtm::AppendRecord(&records, type, payload);
    zdtm::AppendRecord(&records, zdtm::kCommit, "");
  }
  return MakeBox(records);
}

// Values read a piece of 64 KiB at a time show as the whole value's text:
// characters of two, three and four bytes cut by a piece's end, a byte
// that is not UTF-8 there, a character that shows byte by byte there.
TEST(BoxdumpTest, ValuesReadInPiecesShowAsWhole) {
  TempDir dir;
  auto repeated = [](const std::string &unit, size_t size) {
    std::string value;
    while (value.size() < size) value += unit;
    return value;
  };
  std::string bad_at_cut = repeated("a", 65535) + "\xe2\x82" + repeated("b", 70000);
  std::string shown_at_cut = repeated("a", 65535) + "\xe2\x80\xae" + repeated("b", 70000);
  const std::string values[] = {
      repeated("\xc3\xa9"
               "a",
               200000),
      repeated("\xe2\x82\xac", 200000),
      repeated("\xf0\x9f\x98\x80z", 200000),
      bad_at_cut,
      shown_at_cut,
      repeated("\x01\"\\", 140000),
  };
  for (const std::string &value : values) {
    dir.Write("v.box", BoxReferringTo(value, 0));
    ProcessResult text = RunProcess(BOXDUMP_PATH, {"v.box"}, dir.path());
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(text.out == "card 1\n  VALU \"" + boxtools::EscapeValue(value) + "\"\n")
        << value.size();
    ProcessResult json = RunProcess(BOXDUMP_PATH, {"--json", "v.box"}, dir.path());
    EXPECT_EQ(json.status, 0);
    std::string member;
    boxtools::AppendJsonBytes("value", value, &member);
    EXPECT_TRUE(json.out == "{\"card\":1,\"fields\":[{\"tag\":\"VALU\"," + member + "}]}\n")
        << value.size();
  }
}

// boxdump's memory is a constant beside what it takes for any box (the
// card index and pieces of the file, a value and the text), whatever the
// box's size, however many fields refer to one value and however its bytes
// are escaped, in each of its modes: the file is read a piece at a time
// and the text goes out as it is made.  --stats counts a card's fields
// without keeping them (a card of two million fields referring to one
// value, 12 MB of record, would take 24 MB as a list).
TEST(BoxdumpMemoryTest, DoesNotGrowWithTheBox) {
  TempDir dir;
  // Started through peak_rss, so that the peak is boxdump's own and not
  // this process's, which a program started from it inherits.
  auto peak_run = [&dir](const std::vector<std::string> &args, long *peak_kb) {
    std::vector<std::string> command = {"peak", "sh", "-c", "exec \"$@\" > /dev/null", "sh"};
    for (std::string &word : EmulatorWords()) command.push_back(word);
    command.push_back(BOXDUMP_PATH);
    command.insert(command.end(), args.begin(), args.end());
    ProcessResult run = RunProcess(PEAK_RSS_PATH, command, dir.path());
    *peak_kb = std::atol(dir.Read("peak").c_str());
    return run;
  };
  // A map naming the fields of BoxReferringTo: VALU and F000 to F199.
  std::string map = "<map><r v=\"VALU\"";
  for (int i = 0; i < 200; ++i) {
    char attr[32];
    std::snprintf(attr, sizeof attr, " a%d=\"F%03d\"", i, i);
    map += attr;
  }
  dir.Write("map.xml", map + "/></map>");
  dir.Write("small.box", BoxReferringTo("x", 0));
  const std::vector<std::string> json = {"--json"}, xml = {"--xml", "map.xml"}, check = {"--check"},
                                 stats = {"--stats"};
  // Sixteen cards of 1 MiB each, their values UTF-8 of two bytes a
  // character, so that pieces cut characters.
  auto many_cards = [] {
    std::string value;
    while (value.size() < (1u << 20)) value += "\xc3\xa9";
    std::string records;
    for (uint16_t n = 1; n <= 16; ++n) {
      std::string payload;
      zdtm::PutFixed16(&payload, n);
      zdtm::PutVarint(&payload, 1);
      payload += "VALU";
      zdtm::PutVarint(&payload, uint64_t{value.size()} << 1);
      payload += value;
      zdtm::AppendRecord(&records, zdtm::kCard, payload);
      zdtm::AppendRecord(&records, zdtm::kCommit, "");
    }
    return MakeBox(records);
  };
  const struct {
    const char *name;
    std::vector<std::string> options;
    std::function<std::string()> box;
    long tags_kb = 0;  // a record's tags, which its replay keeps (4 bytes a field)
  } cases[] = {
      {"200 fields referring to 512 KiB",
       {},
       [] { return BoxReferringTo(std::string(512 << 10, 'x'), 200); }},
      {"8 MiB of control bytes",
       {},
       [] { return BoxReferringTo(std::string(8 << 20, '\x01'), 0); }},
      {"16 cards of 1 MiB", {}, many_cards},
      {"--json of 200 fields referring to 512 KiB", json,
       [] { return BoxReferringTo(std::string(512 << 10, 'x'), 200); }},
      {"--json of 8 MiB of control bytes", json,
       [] { return BoxReferringTo(std::string(8 << 20, '\x01'), 0); }},
      {"--json of 16 cards of 1 MiB", json, many_cards},
      {"--xml of 200 fields referring to 512 KiB", xml,
       [] { return BoxReferringTo(std::string(512 << 10, '&'), 200); }},
      {"--xml of 8 MiB of line feeds", xml,
       [] { return BoxReferringTo(std::string(8 << 20, '\n'), 0); }},
      {"--check of 8 MiB", check, [] { return BoxReferringTo(std::string(8 << 20, 'c'), 0); }},
      {"--check of 16 cards of 1 MiB", check, many_cards},
      {"--stats of a card of 2M fields", stats,
       [] { return BoxReferringTo("x", 2 << 20, zdtm::kCard); }, 8 << 10},
      {"--stats of 16 cards of 1 MiB", stats, many_cards},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    long box_kb = 0;
    {
      const std::string box = c.box();
      box_kb = static_cast<long>(box.size() >> 10);
      dir.Write("big.box", box);
    }
    // The small box's run is the floor: what boxdump takes for any box
    // (more under an emulator or a sanitizer).
    std::vector<std::string> args = c.options;
    args.push_back("small.box");
    long floor_kb = 0, peak_kb = 0;
    ASSERT_EQ(peak_run(args, &floor_kb).status, 0);
    args.back() = "big.box";
    ProcessResult run = peak_run(args, &peak_kb);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(floor_kb, 0);
    EXPECT_LE(peak_kb - floor_kb, 4096 + c.tags_kb)
        << "peak " << peak_kb << " KiB, floor " << floor_kb << " KiB, box " << box_kb << " KiB";
  }
}

// A box past sizes a 32-bit process cannot hold (1 GiB) or address with 32
// bits (4 GiB), as a sparse file: cards of two values of 64 MiB of zeros,
// which lie in holes, then a card of text.  boxdump reads it to the end in
// memory that does not grow with it: --stats, --check, and the dump of its
// last card.
class BoxdumpLargeBoxTest : public testing::TestWithParam<uint64_t> {};

TEST_P(BoxdumpLargeBoxTest, IsReadInBoundedMemory) {
  TempDir dir;
  const std::string path = dir.path() + "/large.box";
  const uint32_t length = zdtm::kMaxValueLength;
  // The CRC of a value's zero bytes, taken once; each record's CRC is its
  // pieces' put together.
  uLong zeros = crc32(0L, Z_NULL, 0);
  {
    const std::string block(1 << 20, '\0');
    for (uint32_t left = length; left > 0;) {
      uInt n = static_cast<uInt>(std::min<uint32_t>(left, block.size()));
      zeros = crc32(zeros, reinterpret_cast<const Bytef *>(block.data()), n);
      left -= n;
    }
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  auto put = [fd](const std::string &bytes, uint64_t at) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
  };
  std::string commit;
  zdtm::AppendRecord(&commit, zdtm::kCommit, "");
  uint64_t end = zdtm::kHeaderSize;
  uint16_t cards = 0;
  while (end < GetParam()) {
    std::string head, middle;  // the payload before each value
    zdtm::PutFixed16(&head, ++cards);
    zdtm::PutVarint(&head, 2);
    head += "ZER1";
    zdtm::PutVarint(&head, uint64_t{length} << 1);
    middle = "ZER2";
    zdtm::PutVarint(&middle, uint64_t{length} << 1);
    const uint64_t payload = head.size() + middle.size() + 2 * uint64_t{length};
    std::string frame(zdtm::kFrameSize, '\0');
    zdtm::EncodeFixed32(&frame[4], static_cast<uint32_t>(payload));
    frame[8] = static_cast<char>(zdtm::kCard);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef *>(frame.data() + 4), 5);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(head.data()), static_cast<uInt>(head.size()));
    crc = crc32_combine(crc, zeros, length);
    crc = crc32(crc, reinterpret_cast<const Bytef *>(middle.data()),
                static_cast<uInt>(middle.size()));
    crc = crc32_combine(crc, zeros, length);
    zdtm::EncodeFixed32(&frame[0], static_cast<uint32_t>(crc));
    put(frame + head, end);
    put(middle, end + frame.size() + head.size() + length);
    end += zdtm::kFrameSize + payload;
    put(commit, end);
    end += commit.size();
  }
  std::string last, payload;
  zdtm::PutFixed16(&payload, ++cards);
  zdtm::PutVarint(&payload, 1);
  payload += "NAME";
  zdtm::PutVarint(&payload, uint64_t{3} << 1);
  payload += "end";
  zdtm::AppendRecord(&last, zdtm::kCard, payload);
  zdtm::AppendRecord(&last, zdtm::kCommit, "");
  put(last, end);
  end += last.size();
  put(zdtm::EncodeHeader(end), 0);
  close(fd);
  dir.Write("small.box", OneCardBox());

  auto peak_run = [&dir](const std::vector<std::string> &args, long *peak_kb) {
    std::vector<std::string> command = {"peak"};
    for (std::string &word : EmulatorWords()) command.push_back(word);
    command.push_back(BOXDUMP_PATH);
    command.insert(command.end(), args.begin(), args.end());
    ProcessResult run = RunProcess(PEAK_RSS_PATH, command, dir.path());
    *peak_kb = std::atol(dir.Read("peak").c_str());
    return run;
  };
  const uint64_t value_bytes = 2 * uint64_t{length} * (cards - 1) + 3;
  const std::string n = std::to_string(cards);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--stats"},
       "cards: " + n + "\nsystem card: absent\nfree numbers: " + std::to_string(0xFEFF - cards) +
           "\nfields: " + std::to_string(2 * cards - 1) + "\nvalue bytes: " +
           std::to_string(value_bytes) + "\nfile bytes: " + std::to_string(end) +
           // A commit a card, where a box written afresh has one.
           "\ndead bytes: " + std::to_string(zdtm::kFrameSize * (cards - 1)) + "\n"},
      {{"--check"}, "ok\n"},
      {{"--card", n}, "card " + n + "\n  NAME \"end\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.push_back("small.box");
    long floor_kb = 0, peak_kb = 0;
    peak_run(args, &floor_kb);
    args.back() = "large.box";
    ProcessResult run = peak_run(args, &peak_kb);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_GT(floor_kb, 0);
    EXPECT_LE(peak_kb - floor_kb, 4096) << "peak " << peak_kb << " KiB, floor " << floor_kb;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BoxdumpLargeBoxTest,
                         testing::Values(uint64_t{1} << 30 | 1, uint64_t{4} << 30 | 1),
                         [](const testing::TestParamInfo<uint64_t> &row) {
                           return row.param > (uint64_t{4} << 30) ? "Over4GiB" : "Over1GiB";
                         });

}  // namespace
