// End-to-end cases for boxcheck: each problem and warning it reports, with
// its exit status and the key facts of its line, and that it writes
// nothing, not even to the box it is given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "box.h"
#include "box_helpers.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

// The two lines a report begins with when the data file is list.xml beside kMap: the map's path,
// then the template element with each attribute and its tag. Tests that compare the whole output
// start from it. kDetailHead below is built from it while the program starts, so it has to stay
// above that constant: objects in one source file are initialized in the order they are written.
const std::string kHeader = "map: listMap.xml\ntemplate: P (A NAME, B TELE)\n";

// A data file of count records without attributes.
std::string ManyRecords(int count) {
  // The declaration and "<list>" take a line each, so record n stands on line n + 2. A count of 0
  // gives an empty but well-formed list. Records without attributes keep the file small at the
  // 65279 records the free-number cases need, and give the check nothing to report about the
  // records themselves.
  std::string data = kDecl + "<list>\n";
  for (int i = 0; i < count; ++i) data += "<P/>\n";
  return data + "</list>\n";
}

// text count times over.
std::string Repeat(const std::string &text, int count) {
  // A count of 0 or less gives an empty string. The deep-document case calls this with 10000 for
  // the opening tags and again for the closing tags; the two counts have to match, or the document
  // would not parse.
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// A DOCTYPE of ten entities, each ten references to the one before, and a
// list whose use (as "<P A=\"&e9;\"/>") refers to them: ten thousand
// million bytes, expanded.
std::string EntityBomb(const std::string &use) {
  std::string doctype = "<!DOCTYPE list [\n<!ENTITY e0 \"lol\">\n";
  // Level 1 writes ten references to e0, level 2 ten to e1, and so on up to e9, so each level
  // stands for ten times the text of the one before while the file grows by a single short line.
  // The file stays tiny, which is what makes a bound relative to its size meaningful.
  for (int level = 1; level < 10; ++level) {
    doctype += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) doctype += "&e" + std::to_string(level - 1) + ";";
    doctype += "\">\n";
  }
  // The use goes on the same line as "<list>", so the place of a problem in it does not depend on
  // what the caller passes.
  return kDecl + doctype + "]>\n<list>" + use + "</list>\n";
}

// One row of the BoxcheckTest table: what to put in the directory, how to run boxcheck, and what
// the report must and must not hold. The rows are written with designated initializers, which C++
// requires in declaration order, so moving a field here breaks the rows that name it. The fields
// with a default may be left out of a row.
struct Case {
  // Shown when the case fails and used to name the test, so it should tell the case apart from the
  // others.
  std::string name;
  // Pairs of file name and contents, written before anything runs. A row leaves a file out to test
  // its absence, as "missing data file" does with list.xml.
  std::vector<std::pair<std::string, std::string>> files;
  // The arguments of boxcheck, run with the case's directory as its working directory. Relative
  // names therefore suffice, and they come back in the report unchanged, as in "out.box: ".
  std::vector<std::string> args;
  // The exit status expected of boxcheck: 0 where the row expects no problem, even if there are
  // warnings, and 1 where it expects at least one problem.
  int status;
  // Each expected line as pieces that must stand in one output line, in
  // this order.
  std::vector<std::vector<std::string>> lines;
  // Given without the counts of each kind that may follow in brackets: for "1 record, 1 problem
  // (attributes not in the map: 1)" a row says "1 record, 1 problem".
  std::string summary;       // the last line
  // The writer is opened by the test process itself and stays open while boxcheck runs, which
  // makes it the other process from boxcheck's side. The row has to supply out.box, since it is
  // opened as an existing box would be by a writer.
  bool hold_writer = false;  // another process has the box open for writing
  // Symbolic links made after the files. The target may be absent: a row links out.box to
  // gone.box, which does not exist, to get a link that leads to no file.
  std::vector<std::pair<std::string, std::string>> links = {};  // name, target
  // Data files boxfill imports into out.box, in order, before the check.
  std::vector<std::string> imports = {};
  // Lines that must not be there, as pieces.
  std::vector<std::vector<std::string>> absent = {};
};

// A box holding only a system card whose fields are those boxfill writes
// for <P A="1" B="2"/>, as an import cut short leaves it.
std::string SystemCardBox() {
  // The fields have to be the same, in the same order, as those of the record it is compared with:
  // NAME "1", TELE "2", then ATTR. If they differed, the case that expects no "equal to" warning
  // would pass whether or not boxcheck leaves this card out of the comparison.
  return BoxBytes([](int box) {
    // 0xFF00 is 65280, one past the 65279 card numbers a new box reports as free, so this card
    // does not take a number an import could use.
    TestKey key(0xFF00, "NAME");
    // The card is created under the key of its first field; the writes that follow name the same
    // card number with other tags and so add fields to it.
    _CardCreate(box, key.bytes);
    _CardWrite(box, key.bytes, "1", 1);
    TestKey phone(0xFF00, "TELE");
    _CardWrite(box, phone.bytes, "2", 1);
    TestKey attr(0xFF00, "ATTR");
    // The length 1 with an empty literal is deliberate: it takes in the literal's terminating zero
    // byte, so the field holds one zero byte and is not empty. A dump of an imported card shows
    // the same field as ATTR "\x00".
    _CardWrite(box, attr.bytes, "", 1);
  });
}

// googletest finds this overload through the namespace of Case and uses it to print the parameter
// of a failing test. Without it the message would show the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Builds the table that BoxcheckTest runs through. The rows go from the data and map files alone,
// through the state of the box, to boxes that already hold cards. A new row needs list.xml as its
// data argument, because the test expects the first line of the report to name listMap.xml.
std::vector<Case> Cases() {
  // Without a box argument the report has no "box:" line, and cards already stored play no part.
  const std::vector<std::string> args = {"list.xml"};
  // Naming out.box does not require it to exist: a row that neither writes nor imports it gets the
  // "new" box line.
  const std::vector<std::string> with_box = {"list.xml", "out.box"};
  // The shared data for rows that test something other than the records. Its second record has no
  // B, which is no problem: a record may leave out attributes of the template, and the "clean" row
  // expects 0 problems for it.
  const std::string two = kDecl + "<list>\n<P A=\"1\" B=\"2\"/>\n<P A=\"3\"/>\n</list>\n";
  // The data of the repeated-import rows. Its records store three different cards, so a match
  // between a record and a card is unambiguous, and a report of "cards 2-3" can come from just one
  // pairing.
  const std::string three = kDecl +
                            "<list>\n<P A=\"1\" B=\"2\"/>\n<P A=\"3\"/>\n<P A=\"4\" B=\"5\"/>\n"
                            "</list>\n";
  // Makes a second data file for an import that fills the box before the check. It needs a map of
  // its own, since boxfill derives the map's name from the data's: earlier.xml looks for
  // earlierMap.xml. Both maps are kMap, so equal attributes become equal fields.
  const auto earlier = [](const std::string &records) {
    return std::vector<std::pair<std::string, std::string>>{
        {"earlier.xml", kDecl + "<list>" + records + "</list>"}, {"earlierMap.xml", kMap}};
  };
  // Joins two file lists into one row's files. The first is taken by value and extended, so the
  // list that several rows share stays as it was for the next row.
  const auto with = [](std::vector<std::pair<std::string, std::string>> files,
                       const std::vector<std::pair<std::string, std::string>> &more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  // Shared by the rows that check three against a box with cards in it; they differ in what was
  // imported before.
  const std::vector<std::pair<std::string, std::string>> list = {{"list.xml", three},
                                                                 {"listMap.xml", kMap}};
  // Every warning about duplicate cards has the words "equal to", so their absence from each line
  // shows that no record was matched to a card.
  const std::vector<std::string> no_duplicate = {"equal to"};
  // Forbids one line holding both pieces, in this order. A row uses it where records match
  // scattered cards: cards 1 and 3 hold two of the records, but removing 1-3 would also take card
  // 2, which came from other data. The warning must appear there, without a boxrm range.
  const std::vector<std::string> no_range = {"equal to", "boxrm"};
  // Expected places are worked out from the text. The declaration is 22 bytes with its line break,
  // "<list>" and its break 7, and "<P A=" with the quote 6, so a value starts at offset 35; after
  // "Jos" the bad byte is at 38. A line that totals an attribute is not a problem of its own: two
  // records with Z make 2 problems, not 3. The row with shared tags counts 4: two records with Z,
  // the tag NAME used twice, and the tag ATTR.
  return {
      {.name = "clean",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines = {{"records: 2"}},
       .summary = "2 records, 0 problems"},
      {.name = "attribute the template lacks, each and in total",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\"/>\n<P A=\"2\" Z=\"9\"/>\n"
                                      "<P\n  Z=\"3\"\n/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:4: record 2: ", "attribute Z", "not in the map"},
                 {"list.xml:5: record 3: ", "attribute Z"},
                 {"list.xml: attribute Z", "in 2 records", "first: record 2"}},
       .summary = "3 records, 2 problems"},
      {.name = "line of a record whose value holds a start tag",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"a\n<P Z\" Z=\"1\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml:3: record 1: ", "attribute Z"},
            {"warning: list.xml:4: not well-formed XML (Unescaped '<' not allowed"},
            {"warning: list.xml:3: record 1: the value of A holds a line feed: the card would hold "
             "it as it is, where another XML reader sees a space"}},
       .summary = "1 record, 1 problem, 2 warnings"},
      {.name = "names that would act on a terminal",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\" Z\xc2\x9b"
                                      "31m\xe2\x80\xaeX\xc3\xa9=\"2\"/>\n</list>"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:3: record 1: attribute Z\\xc2\\x9b31m\\xe2\\x80\\xaeX\xc3\xa9 is not"},
                 {"warning: list.xml:3: not well-formed XML (Specification mandates value"}},
       .summary = "1 record, 1 problem, 1 warning"},
      {.name = "two template attributes with one tag",
       .files = {{"list.xml", two},
                 {"listMap.xml", kDecl + "<map>\n<P A=\"NAME\" B=\"NAMEX\"/></map>"}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml:3: ", "attributes A and B", "same tag NAME"}},
       .summary = "2 records, 1 problem, 1 warning"},
      {.name = "template attribute tagged ATTR",
       .files = {{"list.xml", two},
                 {"listMap.xml", kDecl + "<map><P A=\"NAME\" B=\"ATTR\"/></map>"}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml:2: ", "attribute B", "tag ATTR"}},
       .summary = "2 records, 1 problem"},
      {.name = "no record, a name differing in letter case",
       .files = {{"list.xml", kDecl + "<list><p A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml: ", "no record", "named P", "has p elements"}},
       .summary = "0 records, 1 problem"},
      {.name = "data file that does not parse",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\">\n</list>\n"}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:4: does not parse: Mismatched close tag </list> under parent <P>."}},
       .summary = "0 records, 1 problem"},
      // Mini-XML counts no line break right after an element's name: its
      // own count says line 6.
      {.name = "complaint at the line the read reached",
       .files = {{"list.xml", kDecl + "<list>\n<P\n A=\"1\"/>\n<P\n A=\"2\"/>\n<P\n A=\"3\"/>\n"
                                      "<P A=\"x & y\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml:9: does not parse: Character entity '' not terminated under parent <P>."}},
       .summary = "0 records, 1 problem"},
      {.name = "file cut off inside a record's content",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\"/>\n<P A=\"2\">\n<P A=\"3\"/>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml:5: the file ends inside element P, opened on line 4: it looks cut short"}},
       .summary = "0 records, 1 problem"},
      {.name = "file cut off inside a start tag",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\"/>\n<P\n A=\"2"}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml: the data file holds no XML tree"},
                 {"list.xml:5: the file ends inside the start tag of P, opened on line 4"}},
       .summary = "0 records, 1 problem"},
      {.name = "unescaped '<' in a value, which XML forbids",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"a<b\"/>\n</list>\n"}, {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines =
           {{"warning: list.xml:3: not well-formed XML (Unescaped '<' not allowed in attributes "
             "values), which Mini-XML reads all the same"}},
       .summary = "1 record, 0 problems, 1 warning"},
      {.name = "entity declared in a DOCTYPE, which Mini-XML does not read",
       .files = {{"list.xml", kDecl +
                                  "<!DOCTYPE list [<!ENTITY e \"x\">]>\n<list>\n<P A=\"&e;\"/>\n"
                                  "</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml:4: does not parse: Entity name 'e;' not supported"},
            {"list.xml: the file is well-formed XML, which Mini-XML does not read: its DOCTYPE "
             "declares the entity e, and Mini-XML knows only the five predefined ones"}},
       .summary = "0 records, 2 problems"},
      {.name = "entity bomb in a value, read within the second reading's bounds",
       .files = {{"list.xml", EntityBomb("<P A=\"&e9;\"/>")}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:4: does not parse: Entity name 'e0;' not supported"},
                 {"list.xml:14: its entity references expand past ten times the file's size, as an "
                  "entity bomb's do"}},
       .summary = "0 records, 2 problems"},
      {.name = "entity bomb in content, which libxml2 reads without expanding",
       .files = {{"list.xml", EntityBomb("<P A=\"1\">&e9;</P>")}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml: the file is well-formed XML, which Mini-XML does not read: its DOCTYPE "
             "declares the entities e0, e1"}},
       .summary = "0 records, 2 problems"},
      {.name = "document ten thousand elements deep",
       .files = {{"list.xml",
                  kDecl + Repeat("<d>", 10000) + "<P A=\"1\"/>" + Repeat("</d>", 10000)},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines = {{"records: 1"}},
       .summary = "1 record, 0 problems"},
      {.name = "U+FEFF inside a value, which the import drops",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"a\xef\xbb\xbf"
                                      "b\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines =
           {{"warning: list.xml:3: U+FEFF (a byte order mark) inside the file, 1 time: Mini-XML "
             "drops it"}},
       .summary = "1 record, 0 problems, 1 warning"},
      {.name = "value boxdump --xml cannot write back",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"a\xef\xbf\xbe\" B=\"&#xFFFF;\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines =
           {{"warning: list.xml:3: not well-formed XML (Char 0xFFFE out of allowed range)"},
            {"warning: list.xml:3: record 1: the value of A holds a character XML cannot carry: "
             "boxdump --xml cannot write it back"},
            {"warning: list.xml:3: record 1: the value of B holds a character XML cannot carry"}},
       .summary = "1 record, 0 problems, 3 warnings"},
      {.name = "map file that does not parse",
       .files = {{"list.xml", two}, {"listMap.xml", kDecl + "<map><P A=\"NAME\"></map>"}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml:2: does not parse: Mismatched close tag </map> under parent <P>."},
                 {"template: none"}},
       .summary = "0 records, 1 problem"},
      // The files the import refuses for their bytes, in the import's words.
      {.name = "data file not in UTF-8",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"Jos\xe9\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:3: not UTF-8 (byte 0xe9 at offset 38), so the file is refused; "
                  "convert it first, for example with iconv -f ISO-8859-1 -t UTF-8"}},
       .summary = "0 records, 1 problem"},
      {.name = "data file with a code point past U+10FFFF",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"\xf4\x90\x80\x80\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:3: not UTF-8 (byte 0xf4 at offset 35)"}},
       .summary = "0 records, 1 problem"},
      {.name = "map file not in UTF-8",
       .files = {{"list.xml", two},
                 {"listMap.xml", kDecl + "<map>\n<P A=\"NAME\" B=\"T\xc9L\xc9\"/></map>"}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml:3: not UTF-8 (byte 0xc9 at offset 44)"}, {"template: none"}},
       .summary = "0 records, 1 problem"},
      {.name = "data file with a character reference to a surrogate",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"&#xD800;\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml:3: the character reference &#xD800; at offset 35 names no character (a "
                  "surrogate, or past U+10FFFF), so the file is refused; remove or replace it"}},
       .summary = "0 records, 1 problem"},
      {.name = "data file with a control byte",
       .files = {{"list.xml", kDecl + "<P A=\"1\"/>\n\x01\n<P A=\"2\"/>\n"}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines =
           {{"list.xml:3: reading stopped at byte 0x01 (offset 33), before the end of the file, so "
             "the file is refused; remove or replace that byte"},
            {"list.xml: Mini-XML complains: Bad control character 0x01"}},
       .summary = "0 records, 2 problems"},
      {.name = "whitespace and a comment before the declaration",
       .files = {{"list.xml", "\n  <!-- made by a generator -->\n" + two},
                 {"listMap.xml", "\n" + kMap}},
       .args = args,
       .status = 0,
       .lines = {{"records: 2"},
                 {"warning: list.xml:3: not well-formed XML (XML declaration allowed only at the "
                  "start"}},
       .summary = "2 records, 0 problems, 2 warnings"},
      {.name = "data file in UTF-16 without a byte order mark",
       .files = {{"list.xml", std::string("<\0P\0 \0A\0=\0\"\0J\0o\0s\0\xe9\0\"\0/\0>\0", 26)},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml: holds zero bytes", "UTF-16", "iconv -f UTF-16LE -t UTF-8"}},
       .summary = "0 records, 2 problems"},
      {.name = "map without a template",
       .files = {{"list.xml", two}, {"listMap.xml", kDecl + "<map><P/></map>"}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml: no element has an attribute"}},
       .summary = "0 records, 1 problem"},
      {.name = "missing data file",
       .files = {{"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml: the data file cannot be opened: No such file or directory"}},
       .summary = "0 records, 1 problem"},
      {.name = "missing map file",
       .files = {{"list.xml", two}},
       .args = args,
       .status = 1,
       .lines = {{"listMap.xml: the map file cannot be opened: No such file or directory"}},
       .summary = "0 records, 1 problem"},
      {.name = "data file without a tree",
       .files = {{"list.xml", ""}, {"listMap.xml", kMap}},
       .args = args,
       .status = 1,
       .lines = {{"list.xml: the data file holds no XML tree"}},
       .summary = "0 records, 1 problem"},
      {.name = "short and long tags",
       .files = {{"list.xml", two},
                 {"listMap.xml", kDecl + "<map><P A=\"NAMEPLATE\" B=\"TEL\"/></map>"}},
       .args = args,
       .status = 0,
       .lines = {{"warning: listMap.xml:2: ", "A", "9 bytes", "cut to NAME"},
                 {"warning: listMap.xml:2: ", "B", "3 bytes", "zero bytes to TEL\\x00"}},
       .summary = "2 records, 0 problems, 2 warnings"},
      {.name = "tag with a quote and a backslash, written as boxdump writes it",
       .files = {{"list.xml", two},
                 {"listMap.xml", kDecl + "<map><P A=\"NAME\" B='N\"M\\'/></map>"}},
       .args = args,
       .status = 0,
       .lines = {{"template: P (A NAME, B N\\x22M\\x5c)"}},
       .summary = "2 records, 0 problems"},
      {.name = "template as the map's root element",
       .files = {{"list.xml", kDecl + "<P A=\"1\">\n<P A=\"2\"/>\n</P>\n"},
                 {"listMap.xml", kDecl + "<P A=\"NAME\"><Q B=\"TELE\"/></P>"}},
       .args = args,
       .status = 0,
       .lines = {{"warning: listMap.xml:2: ", "map's root element"}},
       .summary = "2 records, 0 problems, 1 warning"},
      {.name = "record with text and a child element",
       .files = {{"list.xml",
                  kDecl + "<list>\n<P A=\"1\">hello<x/><!-- c --><P A=\"2\"/></P>\n</list>"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines = {{"warning: list.xml:3: record 1: ", "text", "child element x", "ignores"}},
       .summary = "2 records, 0 problems, 1 warning"},
      {.name = "value with a CR byte",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"a&#13;\" B=\"2\"/>\n</list>"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines = {{"warning: list.xml:3: record 1: ", "value of A", "CR byte"}},
       .summary = "1 record, 0 problems, 1 warning"},
      {.name = "values with a line feed and a tab, as written and as references",
       .files = {{"list.xml",
                  kDecl + "<list>\n<P A=\"a\nb\" B=\"c\td\"/>\n<P A=\"&#13;&#10;&#9;\"/>\n</list>"},
                 {"listMap.xml", kMap}},
       .args = args,
       .status = 0,
       .lines =
           {{"warning: list.xml:3: record 1: the value of A holds a line feed: the card would hold "
             "it "
             "as it is, where another XML reader sees a space unless it is written as a character "
             "reference (&#10;, &#9;)"},
            {"warning: list.xml:3: record 1: the value of B holds a tab: the card would hold it"},
            {"warning: list.xml:5: record 2: the value of A holds a CR byte, a line feed and a "
             "tab: "
             "the card would hold them as they are"}},
       .summary = "2 records, 0 problems, 3 warnings"},
      {.name = "new box",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}},
       .args = with_box,
       .status = 0,
       .lines = {{"box: out.box: new, 65279 free card numbers"}},
       .summary = "2 records, 0 problems"},
      {.name = "box in a missing directory",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}},
       .args = {"list.xml", "missing/out.box"},
       .status = 1,
       .lines = {{"missing/out.box: ", "cannot be opened for writing: directory missing"}},
       .summary = "2 records, 1 problem"},
      {.name = "empty box path",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}},
       .args = {"list.xml", ""},
       .status = 1,
       .lines = {{": the box cannot be opened for writing: cannot be opened (an empty path)"}},
       .summary = "2 records, 1 problem"},
      {.name = "box as a link to no file",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}},
       .args = with_box,
       .status = 1,
       .lines = {{"out.box: ", "cannot be opened for writing: cannot be opened (a symbolic link"}},
       .summary = "2 records, 1 problem",
       .links = {{"out.box", "gone.box"}}},
      {.name = "box that is not a box",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}, {"out.box", "some text, not a box"}},
       .args = with_box,
       .status = 0,
       .lines = {{"box: out.box: not a stand-in box"},
                 {"warning: out.box: not a stand-in box: the device's card-box library decides"}},
       .summary = "2 records, 0 problems, 1 warning"},
      {.name = "corrupt box",
       .files = {{"list.xml", two},
                 {"listMap.xml", kMap},
                 {"out.box", FlipMiddleByte(OneCardBox())}},
       .args = with_box,
       .status = 1,
       .lines = {{"out.box: ", "cannot be opened for writing: corrupt at byte offset 126"}},
       .summary = "2 records, 1 problem"},
      {.name = "box in use",
       .files = {{"list.xml", two}, {"listMap.xml", kMap}, {"out.box", OneCardBox()}},
       .args = with_box,
       .status = 1,
       .lines = {{"out.box: ", "cannot be opened for writing: in use"}},
       .summary = "2 records, 1 problem",
       .hold_writer = true},
      {.name = "box with too few free card numbers",
       .files = {{"list.xml", ManyRecords(0xFEFF)},
                 {"listMap.xml", kMap},
                 {"out.box", OneCardBox()}},
       .args = with_box,
       .status = 1,
       .lines = {{"box: out.box: 65278 free card numbers"},
                 {"out.box: ", "65278 free card numbers for 65279 records"}},
       .summary = "65279 records, 1 problem"},
      {.name = "box with as many free card numbers as records",
       .files = {{"list.xml", ManyRecords(0xFEFE)},
                 {"listMap.xml", kMap},
                 {"out.box", OneCardBox()}},
       .args = with_box,
       .status = 0,
       .lines = {{"box: out.box: 65278 free card numbers"}},
       .summary = "65278 records, 0 problems"},
      // A second run of an import: the records whose cards the box holds
      // already, and the range of cards to remove where they form one.
      {.name = "an earlier run of the same import",
       .files = list,
       .args = with_box,
       .status = 0,
       .lines =
           {{"warning: out.box: 3 records would store cards equal to cards already in the box, the "
             "first at list.xml:3 (record 1): cards 1-3 hold them in record order; if an earlier "
             "run stored them, boxrm out.box 1-3 undoes it"}},
       .summary = "3 records, 0 problems, 1 warning",
       .imports = {"list.xml"}},
      {.name = "an earlier run of a one-record import",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\" B=\"2\"/>\n</list>\n"},
                 {"listMap.xml", kMap}},
       .args = with_box,
       .status = 0,
       .lines =
           {{"warning: out.box: 1 record would store a card equal to one already in the box, at "
             "list.xml:3 (record 1): card 1 holds it; if an earlier run stored it, boxrm out.box 1 "
             "undoes it"}},
       .summary = "1 record, 0 problems, 1 warning",
       .imports = {"list.xml"}},
      {.name = "a box of unrelated cards",
       .files = with(list, earlier("<P A=\"9\"/><P A=\"3\" B=\"3\"/><P A=\"1\"/>")),
       .args = with_box,
       .status = 0,
       .lines = {{"box: out.box: 65276 free card numbers"}},
       .summary = "3 records, 0 problems",
       .imports = {"earlier.xml"},
       .absent = {no_duplicate}},
      {.name = "the same fields in another order",
       .files = with(list, earlier("<P B=\"2\" A=\"1\"/>")),
       .args = with_box,
       .status = 0,
       .lines = {},
       .summary = "3 records, 0 problems",
       .imports = {"earlier.xml"},
       .absent = {no_duplicate}},
      {.name = "an earlier run of the first records, after an unrelated card",
       .files = with(list, earlier("<P A=\"9\"/><P A=\"1\" B=\"2\"/><P A=\"3\"/>")),
       .args = with_box,
       .status = 0,
       .lines =
           {{"warning: out.box: 2 records would store cards equal to cards already in the box, the "
             "first at list.xml:3 (record 1): cards 2-3 hold them in record order; if an earlier "
             "run stored them, boxrm out.box 2-3 undoes it"}},
       .summary = "3 records, 0 problems, 1 warning",
       .imports = {"earlier.xml"}},
      {.name = "an earlier run of other data, some records the same",
       .files = with(list, earlier("<P A=\"1\" B=\"2\"/><P A=\"x\"/><P A=\"4\" B=\"5\"/>")),
       .args = with_box,
       .status = 0,
       .lines =
           {{"warning: out.box: 2 records would store cards equal to cards already in the box, the "
             "first at list.xml:3 (record 1)"}},
       .summary = "3 records, 0 problems, 1 warning",
       .imports = {"earlier.xml"},
       .absent = {no_range}},
      // Each card stands for one record: the second equal record is not
      // stored yet.
      {.name = "two records equal to one card",
       .files = with({{"list.xml", kDecl + "<list>\n<P A=\"1\"/>\n<P A=\"1\"/>\n</list>\n"},
                      {"listMap.xml", kMap}},
                     earlier("<P A=\"1\"/>")),
       .args = with_box,
       .status = 0,
       .lines =
           {{"warning: out.box: 1 record would store a card equal to one already in the box, at "
             "list.xml:3 (record 1): card 1 holds it"}},
       .summary = "2 records, 0 problems, 1 warning",
       .imports = {"earlier.xml"}},
      // A tag twice keeps its first place with the later value, a value
      // tagged ATTR gives way to the ATTR field, an attribute the map
      // lacks is not stored, an empty value is stored empty.
      {.name = "cards compared as the import writes them",
       .files = {{"list.xml", kDecl + "<list>\n<P B=\"x\" A=\"y\" C=\"\" D=\"z\" Z=\"1\"/>\n"
                                      "<P Z=\"2\" C=\"3\"/>\n<P/>\n</list>\n"},
                 {"listMap.xml",
                  kDecl + "<map><P A=\"NAME\" B=\"NAME\" C=\"TELE\" D=\"ATTR\"/></map>"}},
       .args = with_box,
       .status = 1,
       .lines =
           {{"warning: out.box: 3 records would store cards equal to cards already in the box, the "
             "first at list.xml:3 (record 1): cards 1-3 hold them in record order"}},
       .summary = "3 records, 4 problems, 1 warning",
       .imports = {"list.xml"}},
      {.name = "a system card left by a run cut short, which the import deletes",
       .files = {{"list.xml", kDecl + "<list>\n<P A=\"1\" B=\"2\"/>\n</list>\n"},
                 {"listMap.xml", kMap},
                 {"out.box", SystemCardBox()}},
       .args = with_box,
       .status = 0,
       .lines = {},
       .summary = "1 record, 0 problems",
       .absent = {no_duplicate}},
  };
}

// Whether some line holds every piece, in order.
bool HasLine(const std::vector<std::string> &lines, const std::vector<std::string> &pieces) {
  // Taking the leftmost match of each piece is enough: it leaves the longest rest for the pieces
  // after it, so no other choice could succeed where this one fails. The pieces have to be in a
  // single line; two lines that share them between them do not count. An empty list of pieces
  // would match the first line there is.
  for (const std::string &line : lines) {
    // Where the search for the next piece starts. For "list.xml:4: record 2: attribute Z is not in
    // the map" the first piece, "list.xml:4: record 2: ", moves it from 0 to 22, "attribute Z"
    // from 22 to 33, and "not in the map" is then looked for from 33 on.
    size_t at = 0;
    bool all = true;
    for (const std::string &piece : pieces) {
      at = line.find(piece, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      // Stepping past the piece keeps pieces from overlapping, so the same piece given twice has
      // to occur twice.
      at += piece.size();
    }
    if (all) return true;
  }
  return false;
}

// Every file under dir with its contents.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
  // Keyed by path in a sorted map, so two snapshots compare equal whatever order the directory is
  // read in. A file that was added, removed or changed makes them differ; permissions and times
  // are not part of it.
  std::map<std::string, std::string> files;
  // Entries that are not regular files are kept with empty contents, so a new directory or a link
  // to no file still shows up as a key. A link to a regular file is recorded with the contents of
  // that file.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
    files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path()) : "";
  return files;
}

// Holds no state of its own: each test makes its directory and its writer locally, so cases can
// run in any order or alone.
class BoxcheckTest : public testing::TestWithParam<Case> {};

// Runs one row: builds the directory, imports what the row asks for, takes the writer's lock if
// wanted, and only then runs boxcheck between two snapshots. The order matters at each step, as
// noted below.
TEST_P(BoxcheckTest, Check) {
  const Case &c = GetParam();
  TempDir dir;
  // Files come before links and imports, as an import reads its data and map from among them.
  for (const auto &file : c.files) dir.Write(file.first, file.second);
  for (const auto &link : c.links)
    ASSERT_EQ(symlink(link.second.c_str(), (dir.path() + "/" + link.first).c_str()), 0);
  for (const std::string &data : c.imports) {
    // Run in the case's directory with the plain name out.box, so that boxcheck later finds the
    // same box under the name its arguments give. Several imports go into one box and number their
    // cards on from each other.
    ProcessResult import = RunProcess(BOXFILL_PATH, {data, "out.box"}, dir.path());
    // Fatal, because a box that was not filled as planned would make the later expectations fail
    // for a misleading reason.
    ASSERT_EQ(import.status, 0) << import.err;
  }
  // Declared after dir, so it is destroyed first and the box is closed before its directory goes.
  // It has to live to the end of the test: closing it early would release the lock the "box in
  // use" row depends on.
  std::unique_ptr<zdtm::Box> writer;
  if (c.hold_writer) {
    zdtm::OpenError error;
    // Opened after the imports, which need to write to the same box and would find it in use.
    writer = zdtm::Box::Open(dir.path() + "/out.box", zdtm::Box::kReadWrite, &error);
    ASSERT_TRUE(writer) << error.message;
  }
  // Taken once the setup is complete, including the writer's open, so that a difference afterwards
  // can be put down to boxcheck.
  auto before = Snapshot(dir.path());
  ProcessResult result = RunProcess(BOXCHECK_PATH, c.args, dir.path());
  EXPECT_EQ(result.status, c.status);
  // Problems and warnings are part of the report and go to standard output, so even a row with
  // status 1 expects standard error to stay empty.
  EXPECT_EQ(result.err, "");
  std::vector<std::string> lines = Lines(result.out);
  // Fatal, since front() and back() below are undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  // The counts, without the count of each kind after them.
  EXPECT_EQ(lines.back().substr(0, lines.back().find(" (")), c.summary) << result.out;
  // Each row passes list.xml, and the map's path is the data path up to its first '.' followed by
  // "Map.xml". It is printed even when the map is missing or does not parse.
  EXPECT_EQ(lines.front(), "map: listMap.xml");
  // Only the lines a row names are required; others may be present. The summary's counts, compared
  // above, catch an extra problem or warning.
  for (const auto &pieces : c.lines) EXPECT_TRUE(HasLine(lines, pieces)) << result.out;
  for (const auto &pieces : c.absent) EXPECT_FALSE(HasLine(lines, pieces)) << result.out;
  // Covers the box, the data and the map, as well as files that may have been left beside them. It
  // holds for the rows with a problem as much as for those without.
  EXPECT_EQ(Snapshot(dir.path()), before) << "boxcheck wrote";
}

// googletest accepts letters, digits and underscores in a test name, while the case names hold
// spaces, quotes and commas, so the names go through RowName().
INSTANTIATE_TEST_SUITE_P(Cases, BoxcheckTest, testing::ValuesIn(Cases()), RowName());

// The whole report of a run with one problem: the header, the problem with
// its line, the total and the summary.
TEST(BoxcheckReportTest, WholeOutput) {
  TempDir dir;
  dir.Write("list.xml", kDecl + "<list>\n  <P A=\"1\" C=\"x\"/>\n</list>\n");
  dir.Write("listMap.xml", kMap);
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"list.xml"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // Compared in full, so an additional line or a change in the order fails here, which the
  // piecewise cases above would let through. Attribute C takes two lines, one for the record and
  // one for the total, but counts as 1 problem.
  EXPECT_EQ(result.out, kHeader +
                            "records: 1\n"
                            "list.xml:3: record 1: attribute C is not in the map: its value "
                            "would not be stored\n"
                            "list.xml: attribute C, not in the map, in 1 record (first: record "
                            "1)\n"
                            "1 record, 1 problem (attributes not in the map: 1)\n");
}

// Many lines of one kind: five of them, then the count of the rest and
// where the last lies; every one with --all; the summary alone with -q.
// The status is the same either way.
struct DetailCase {
  // The three fields of a row: its name, the options placed before list.xml, and the exact
  // standard output. The data is the same for every row and is built in the test, so the rows
  // differ by option alone.
  std::string name;
  std::vector<std::string> options;
  std::string out;
};

// Prints the row's name in failure messages, as for Case; the overload is needed for each
// parameter type.
void PrintTo(const DetailCase &c, std::ostream *os) { *os << c.name; }

// A fixture separate from BoxcheckTest because these rows compare the whole output and share their
// data.
class BoxcheckDetailTest : public testing::TestWithParam<DetailCase> {};

std::string TextLine(int record) {
  return "warning: list.xml:" + std::to_string(record + 2) + ": record " + std::to_string(record) +
         ": holds text, which the import ignores\n";
}

// The seven records each hold text, which makes 7 warnings, and record 3 alone has an attribute
// outside the map, which makes 1 problem. The counts are of everything found, not of the lines
// shown, so the summary is the same for each option.
const std::string kDetailSummary =
    "7 records, 1 problem, 7 warnings (attributes not in the map: 1; records with content the "
    "import ignores: 7)\n";
// The part of the report that the brief and the full form share. Lines come in record order with
// the kinds mixed: record 3 gives its attribute problem first and its text warning after it. The
// limit of five applies to each kind separately, so the attribute line does not use up one of the
// five text lines.
const std::string kDetailHead = kHeader + "records: 7\n" + TextLine(1) + TextLine(2) +
                                "list.xml:5: record 3: attribute Z is not in the map: its value "
                                "would not be stored\n" +
                                TextLine(3) + TextLine(4) + TextLine(5);
// The total for the attribute comes after the lines of the records, and after the count of the
// lines held back, because it is known once the data has been read through.
const std::string kDetailTail =
    "list.xml: attribute Z, not in the map, in 1 record (first: record 3)\n" + kDetailSummary;

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxcheckDetailTest,
    testing::Values(
        DetailCase{.name = "brief",
                   .options = {},
                   .out = kDetailHead +
                          "warning: records with content the import ignores: 2 more, the last at "
                          "list.xml:9: record 7 (--all shows every one)\n" +
                          kDetailTail},
        DetailCase{.name = "all",
                   .options = {"--all"},
                   .out = kDetailHead + TextLine(6) + TextLine(7) + kDetailTail},
        DetailCase{.name = "quiet", .options = {"-q"}, .out = kDetailSummary},
        DetailCase{.name = "quiet, long", .options = {"--quiet"}, .out = kDetailSummary}),
    RowName());

// Builds the data that the constants above describe. Changing the number of records, the place of
// record 3 or the line breaks means changing those constants as well.
TEST_P(BoxcheckDetailTest, Lines) {
  TempDir dir;
  std::string data = kDecl + "<list>\n";
  // Each record holds the text "t". Record 3 has Z in place of A, so it yields a problem and a
  // warning, while the others yield just the warning.
  for (int i = 1; i <= 7; ++i) data += i == 3 ? "<P Z=\"1\">t</P>\n" : "<P A=\"1\">t</P>\n";
  dir.Write("list.xml", data + "</list>\n");
  dir.Write("listMap.xml", kMap);
  // Copied because the parameter is const; the file name is then added after the options.
  std::vector<std::string> args = GetParam().options;
  args.push_back("list.xml");
  ProcessResult result = RunProcess(BOXCHECK_PATH, args, dir.path());
  // Record 3 keeps the status at 1 for each row, -q included: leaving lines out must not hide a
  // problem from a script that looks at the status.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
}

// The example imported, then checked against its box as an image build
// that runs the import twice would be: the warning names the first run's
// cards, and the boxrm it gives, run as given, takes them out again.
TEST(BoxcheckReportTest, SecondRunOfTheExample) {
  TempDir dir;
  // The example files are copied, so the box is made in the temporary directory and the examples
  // stay untouched.
  dir.Write("contacts.xml", ReadFile(EXAMPLES_DIR "/contacts.xml"));
  dir.Write("contactsMap.xml", ReadFile(EXAMPLES_DIR "/contactsMap.xml"));
  const std::vector<std::string> args = {"contacts.xml", "contacts.box"};
  // The first run. The box does not exist yet, so its 34 records become cards 1 to 34.
  ASSERT_EQ(RunProcess(BOXFILL_PATH, args, dir.path()).status, 0);
  // The part of the report that stays the same before and after the cards are removed; the count
  // of free card numbers is passed in. It is 65279 - 34 = 65245 with the cards in the box, and
  // 65279 without them.
  const auto report = [](const char *free_numbers) {
    return std::string(
               "map: contactsMap.xml\n"
               "template: contact (name NAME, phone TELE, email MAIL, city CITY)\n"
               "records: 34\n"
               "box: contacts.box: ") +
           free_numbers +
           " free card numbers\n"
           "contacts.xml:15: record 13: attribute nickname is not in the map: its value would "
           "not be stored\n"
           "contacts.xml: attribute nickname, not in the map, in 1 record (first: record 13)\n";
  };
  // Kept apart from the report because the text is used twice: as expected output, and as the
  // source of the command that is run below.
  const std::string warning =
      "warning: contacts.box: 34 records would store cards equal to cards already in the box, "
      "the first at contacts.xml:3 (record 1): cards 1-34 hold them in record order; if an "
      "earlier run stored them, boxrm contacts.box 1-34 undoes it";
  ProcessResult check = RunProcess(BOXCHECK_PATH, args, dir.path());
  EXPECT_EQ(check.status, 1);  // the nickname
  // The expected text continues with a line break because the warning constant ends without one.
  // The duplicates count as 1 warning, one line for all 34 records, and do not add to the
  // problems.
  EXPECT_EQ(check.out, report("65245") + warning +
                           "\n34 records, 1 problem, 1 warning (attributes not in the map: 1; "
                           "cards the box holds already: 1)\n");

  // The command is cut out of the expected warning, not written a second time, so the arguments
  // that are run are the ones the user is told. The 6 is the length of "boxrm " with its space;
  // what lies between it and " undoes" is "contacts.box 1-34".
  size_t from = warning.find("boxrm ") + 6;
  std::string command = warning.substr(from, warning.find(" undoes") - from);
  // Splits at the first space into the box and the range. This works because the box name has no
  // space in it; no shell is involved.
  size_t space = command.find(' ');
  ProcessResult removed =
      RunProcess(BOXRM_PATH, {command.substr(0, space), command.substr(space + 1)}, dir.path());
  EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
  // The same check once more: the warning is gone and the free numbers are back at 65279, which
  // shows that the range covered the first run's cards completely.
  check = RunProcess(BOXCHECK_PATH, args, dir.path());
  EXPECT_EQ(check.out, report("65279") + "34 records, 1 problem (attributes not in the map: 1)\n");
}

// A value longer than a card field holds: the import's write of it fails.
// One of the longest length a field holds is no problem.
// 128 MiB for Mini-XML to read: too slow under an emulator (most of a minute
// under qemu-arm) and AddressSanitizer (whose every realloc moves
// Mini-XML's growing buffer); the native suite runs it.
TEST(BoxcheckReportTest, ValueTooLong) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "too slow under AddressSanitizer";
#endif
  // Read from the environment of the test run. GTEST_SKIP returns from the test here, before the
  // large strings below are built.
  if (std::getenv("BOXFILL_TEST_EMULATOR") != nullptr) GTEST_SKIP() << "too slow under an emulator";
  // 64 << 20 is 67108864, so the longest length is 67108863. Record 1 has a value of exactly that
  // length and record 2 one byte more, which pins the limit from both sides.
  const size_t longest = (64u << 20) - 1;
  TempDir dir;
  // Each value is on a line of its own, 3 and 4, without a line break inside. Record 2 also has a
  // short B, which must not be reported: the problem belongs to the value, not to the whole
  // record.
  dir.Write("list.xml", kDecl + "<list>\n<P A=\"" + std::string(longest, 'a') + "\"/>\n<P A=\"" +
                            std::string(longest + 1, 'b') + "\" B=\"2\"/>\n</list>\n");
  dir.Write("listMap.xml", kMap);
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"list.xml"}, dir.path());
  EXPECT_EQ(result.status, 1);
  // The full comparison shows that record 1 gets no line. It also keeps the values themselves out
  // of the report, which gives their length and not their text.
  EXPECT_EQ(result.out, kHeader +
                            "records: 2\n"
                            "list.xml:4: record 2: the value of A has 67108864 bytes, more than "
                            "a card field holds (67108863): it would not be stored\n"
                            "2 records, 1 problem (values longer than a field: 1)\n");
}

// A data file that is a named pipe: read once, as the import reads it; the
// lines of a pipe are not known.  A second read would wait for a second
// writer for ever.
TEST(BoxcheckReportTest, DataFromANamedPipe) {
  TempDir dir;
  dir.Write("listMap.xml", kMap);
  const std::string fifo = dir.path() + "/list.xml";
  // Fatal: without the pipe, the shell's redirection below would create an ordinary file, and the
  // test would pass without testing a pipe.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer, started beside boxcheck by the shell that starts it: cat,
  // which writes the data once boxcheck opens the pipe.
  dir.Write("data", kDecl + "<list>\n<P A=\"1\" C=\"x\"/>\n</list>\n");
  // The "&" is needed because opening a pipe for writing waits until something opens it for
  // reading; in the foreground the shell would hang there and boxcheck would not start. The "-"
  // fills $0, so "$@" is the program with its arguments. With exec the shell is replaced, so the
  // status that comes back is boxcheck's own.
  const std::vector<std::string> wrapper = {"/bin/sh", "-c", "cat data > list.xml & exec \"$@\"",
                                            "-"};
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"list.xml"}, dir.path(), {}, 60, wrapper);
  // Lets a writer still waiting for a reader go.
  close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_EQ(result.status, 1);
  // The place is the file and the record, "list.xml: record 1", without the line number an
  // ordinary file would get between them.
  EXPECT_TRUE(HasLine(Lines(result.out), {"list.xml: record 1: attribute C"})) << result.out;
}

// A box this process may not write: run as another user when the test runs
// as root, who may write any file.
TEST(BoxcheckReportTest, BoxWithoutPermission) {
  // The box is a sound one that nobody has open, so the permission is the one thing that can stop
  // a writer.
  TempDir dir;
  dir.Write("list.xml", kDecl + "<list><P A=\"1\"/></list>");
  dir.Write("listMap.xml", kMap);
  dir.Write("out.box", OneCardBox());
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    // Also drops the supplementary groups, through which root's access to the file could otherwise
    // carry over. The number 65534 stands for a user who does not own the files made here.
    wrapper = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // The other user has to be able to enter the directory and read the data and the map; without
    // this the run would fail on those files and not on the box. The box's mode 0644 then lets
    // that user read it but not write it.
    chmod(dir.path().c_str(), 0755);
    chmod((dir.path() + "/out.box").c_str(), 0644);
  } else {
    // An ordinary user owns the box, so write permission is taken from the owner as well. The
    // wrapper stays empty and boxcheck runs as the same user.
    chmod((dir.path() + "/out.box").c_str(), 0444);
  }
  ProcessResult result =
      RunProcess(BOXCHECK_PATH, {"list.xml", "out.box"}, dir.path(), {}, 300, wrapper);
  EXPECT_EQ(result.status, 1) << result.err;
  // The two pieces leave open what stands between them, and require the reason to be the
  // permission and not some other failure to open.
  EXPECT_TRUE(
      HasLine(Lines(result.out), {"out.box: ", "cannot be opened for writing: no permission"}))
      << result.out;
}

// A writer's lock is found by trying it, as the writer's open would, not in
// the system's list of locks, which a chroot or a container may not have:
// here /proc is an empty file system.
TEST(BoxcheckReportTest, BoxInUseWithoutProc) {
  if (std::getenv("BOXFILL_TEST_EMULATOR") != nullptr) GTEST_SKIP() << "the emulator needs /proc";
  // unshare is tried once with a command that does nothing, because root in a container may lack
  // the right to make a mount namespace. The test for root comes first, so for other users the
  // command is not run.
  if (geteuid() != 0 || std::system("unshare -m true 2> /dev/null") != 0)
    GTEST_SKIP() << "needs a mount namespace of its own";
  TempDir dir;
  dir.Write("list.xml", kDecl + "<list><P A=\"1\"/></list>");
  dir.Write("listMap.xml", kMap);
  dir.Write("out.box", OneCardBox());
  zdtm::OpenError error;
  // Holds the lock until the end of the test. It is opened by this process with its normal /proc;
  // only boxcheck runs without one.
  auto writer = zdtm::Box::Open(dir.path() + "/out.box", zdtm::Box::kReadWrite, &error);
  ASSERT_TRUE(writer) << error.message;
  // The mount is made inside a new mount namespace, so /proc stays as it is for the test and for
  // the rest of the system. The && keeps boxcheck from running if the mount fails, in which case
  // the expected line is absent and the test fails instead of passing with /proc in place.
  const std::vector<std::string> no_proc = {
      "unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none /proc && exec \"$@\"", "-"};
  ProcessResult result =
      RunProcess(BOXCHECK_PATH, {"list.xml", "out.box"}, dir.path(), {}, 60, no_proc);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(HasLine(Lines(result.out), {"out.box: ", "cannot be opened for writing: in use"}))
      << result.out;
}

// The strict gate the manuals give for image builds, run by the shell as
// written there: it passes a clean import, and stops one that would lose a
// value, before the box is touched.
TEST(BoxcheckReportTest, StrictGate) {
  const char *emulator = std::getenv("BOXFILL_TEST_EMULATOR");
  // The shell starts the programs here, not RunProcess, so the emulator has to be put before each
  // of them in the command text. Without an emulator it is empty.
  const std::string run = emulator != nullptr ? std::string(emulator) + " " : "";
  // Each row gives the data, the status of the whole gate and the state of the box after it. Where
  // the check stops the import no box is made, so the dump is the error for a missing file; that
  // is the proof that boxfill did not run.
  const struct {
    std::string name, data;
    int status;
    std::string cards;  // the dump of the box afterwards
  } cases[] = {
      {.name = "clean import passes",
       .data = kDecl + "<list><P A=\"1\" B=\"2\"/></list>",
       .status = 0,
       .cards = "card 1\n  NAME \"1\"\n  TELE \"2\"\n  ATTR \"\\x00\"\n"},
      {.name = "lost value stops the import",
       .data = kDecl + "<list><P A=\"1\" Z=\"2\"/></list>",
       .status = 1,
       .cards = "error: no such file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each row, so a box made by the clean import cannot be there for the next
    // one.
    TempDir dir;
    dir.Write("list.xml", c.data);
    dir.Write("listMap.xml", kMap);
    // The parts are joined with &&, so each runs only if the one before gave status 0. A lost
    // value makes boxcheck return 1, and boxfill is not started. An assignment from $(...) has the
    // status of its command, so a failing boxfill stops the chain too; the last test then refuses
    // an import that printed anything. Warnings of boxcheck do not stop the gate, as they leave
    // its status at 0.
    const std::string gate = "cd '" + dir.path() + "' && " + run + BOXCHECK_PATH +
                             " list.xml out.box > /dev/null && out=$(" + run + BOXFILL_PATH +
                             " list.xml out.box) && [ -z \"$out\" ]";
    // system() returns a wait status, not an exit status, so it has to be unpacked. A shell ended
    // by a signal, or one that could not be started, becomes -1, which matches neither expected
    // value.
    const int status = std::system(gate.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.data;
    EXPECT_EQ(DumpBox(dir.path() + "/out.box"), c.cards) << c.data;
  }
}

// --draft-map: the map it writes, saved as the data's map, makes a check
// of the data report no problem; tags are distinct, never ATTR; the record
// element is the one whose instances repeat with the most attribute
// values, language tags apart, unless one is named; the root's namespace
// declarations are carried; standard error names the path to save it at.
struct DraftCase {
  // One row: a data file, the arguments after it, and the exact map. The comment inside the map is
  // compared too, with its counts of records and attributes.
  std::string name;
  std::string data;
  std::vector<std::string> args;  // after --draft-map list.xml
  std::string map;                // the whole output
};

// Prints the row's name in failure messages; without it the whole data and map of the row would be
// hard to pick out.
void PrintTo(const DraftCase &c, std::ostream *os) { *os << c.name; }

// Its rows are checked in two steps, the draft itself and then a check that uses it, which is why
// they are not part of BoxcheckTest.
class BoxcheckDraftTest : public testing::TestWithParam<DraftCase> {};

// The declaration that the drafted map begins with. It is spelled out here because it belongs to
// the output under test and not to the input.
const std::string kDraftDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// Made so that the choice of element is not obvious. P occurs 3 times with 3 + 1 + 1 = 5 attribute
// values, one P nested in another; Q occurs 4 times with 4 values; list has an attribute but does
// not repeat. P wins by its values although Q is more frequent. The attribute names are chosen to
// collide, to be shorter than a tag, and to hold "--".
const std::string kDraftData = kDecl +
                               "<list x=\"1\">\n<P alpha_2=\"a\" alpha_3=\"b\" attr=\"c\"/>\n"
                               "<P id=\"1\"><P a--b=\"2\"/></P>\n<Q only=\"1\"/><Q only=\"2\"/>\n"
                               "<Q only=\"3\"/><Q only=\"4\"/></list>\n";

// Tags have four characters. alpha_2 takes ALPH, so alpha_3 becomes ALP1; attr may not be ATTR and
// becomes ATT1; id is filled up to IDXX. "a--b" is written "a- -b" in the comment, where XML
// forbids "--", but unchanged as the attribute's name. In the translations row comment occurs 4
// times and type twice, yet comment has nothing but xml:lang, so type is chosen. In the last row
// the root's namespace declarations go on g, without which its prefixed attribute would be
// undeclared.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxcheckDraftTest,
    testing::Values(
        DraftCase{.name = "named element",
                  .data = kDraftData,
                  .args = {"P"},
                  .map = kDraftDecl +
                         "<!-- drafted from list.xml: 3 P records; records with each attribute: "
                         "alpha_2 1, alpha_3 1, attr 1, id 1, a- -b 1; other elements with "
                         "attributes: list (1, 1 attribute), Q (4, 1 attribute) -->\n"
                         "<map>\n  <P alpha_2=\"ALPH\" alpha_3=\"ALP1\" attr=\"ATT1\" id=\"IDXX\" "
                         "a--b=\"ABXX\"/>\n</map>\n"},
        DraftCase{.name = "repeated element with the most values",
                  .data = kDraftData,
                  .args = {},
                  .map = kDraftDecl +
                         "<!-- drafted from list.xml: 3 P records; records with each attribute: "
                         "alpha_2 1, alpha_3 1, attr 1, id 1, a- -b 1; other elements with "
                         "attributes: list (1, 1 attribute), Q (4, 1 attribute) -->\n"
                         "<map>\n  <P alpha_2=\"ALPH\" alpha_3=\"ALP1\" attr=\"ATT1\" id=\"IDXX\" "
                         "a--b=\"ABXX\"/>\n</map>\n"},
        DraftCase{.name = "translations passed over",
                  .data = kDecl +
                          "<info>\n<type name=\"a\"><comment>A</comment><comment xml:lang=\"de\">"
                          "B</comment><comment xml:lang=\"fr\">C</comment></type>\n"
                          "<type name=\"b\"><comment xml:lang=\"de\">D</comment>"
                          "<comment xml:lang=\"fr\">E</comment></type>\n</info>\n",
                  .args = {},
                  .map = kDraftDecl +
                         "<!-- drafted from list.xml: 2 type records; records with each attribute: "
                         "name 2; other elements with attributes: comment (4, language tags "
                         "only) -->\n<map>\n  <type name=\"NAME\"/>\n</map>\n"},
        DraftCase{
            .name = "namespaces of the root",
            .data = kDecl +
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\">\n"
                    "<g inkscape:label=\"a&amp;b\" id=\"1\"/><g inkscape:label=\"c\"/></svg>\n",
            .args = {},
            .map = kDraftDecl +
                   "<!-- drafted from list.xml: 2 g records; records with each attribute: "
                   "inkscape:label 2, id 1; other elements with attributes: svg (1, "
                   "namespaces only) -->\n<map>\n  <g xmlns=\"http://www.w3.org/2000/svg\" "
                   "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" "
                   "inkscape:label=\"INKS\" id=\"IDXX\"/>\n</map>\n"}),
    RowName());

TEST_P(BoxcheckDraftTest, Map) {
  const DraftCase &c = GetParam();
  TempDir dir;
  dir.Write("list.xml", c.data);
  // The element name, where a row has one, follows the data file; without one boxcheck makes the
  // choice itself.
  std::vector<std::string> args = {"--draft-map", "list.xml"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ProcessResult draft = RunProcess(BOXCHECK_PATH, args, dir.path());
  EXPECT_EQ(draft.status, 0) << draft.err;
  // Standard output has to be the map and nothing else, as a user redirects it straight into a
  // file. The advice on where to save it therefore goes to standard error.
  EXPECT_EQ(draft.out, c.map);
  EXPECT_EQ(draft.err,
            "boxcheck: save the map as listMap.xml: boxfill looks for the map of list.xml there\n");
  // Saves the output byte for byte under the name the advice gives, so the check that follows
  // tests the map as a user would have it.
  dir.Write("listMap.xml", draft.out);
  ProcessResult check = RunProcess(BOXCHECK_PATH, {"list.xml"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out;
  // The piece begins at the space before "records", so it fits any count other than 1; the rows
  // have two or three records. The ", " in front of the 0 keeps a summary such as "10 problems"
  // from matching. Warnings are allowed.
  EXPECT_TRUE(HasLine(Lines(check.out), {" records, 0 problems"})) << check.out;
}

// The cases in which there is nothing to draft from. Each ends with status 1, one line on standard
// error and an empty standard output, so a redirected map file gets no half-written map.
TEST(BoxcheckReportTest, DraftMapRefused) {
  TempDir dir;
  dir.Write("list.xml", kDraftData);
  dir.Write("bare.xml", kDecl + "<list><P/></list>");
  // The four ways to fail: an element that is not there, one that differs from Q by letter case
  // and so gets a hint, data in which no element has attributes, and data that does not exist. No
  // map is needed, as drafting does not read one.
  for (const auto &failing : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--draft-map", "list.xml", "R"}, "list.xml: no element named R has attributes"},
           {{"--draft-map", "list.xml", "q"},
            "list.xml: no element named q has attributes; Q does (names differ in letter case)"},
           {{"--draft-map", "bare.xml"}, "bare.xml: no element has attributes"},
           {{"--draft-map", "none.xml"}, "none.xml: No such file or directory"}}) {
    SCOPED_TRACE(ArgsText(failing.first));
    ProcessResult result = RunProcess(BOXCHECK_PATH, failing.first, dir.path());
    EXPECT_EQ(result.status, 1);
    // Shows that the map's declaration or comment is not printed before the failure is known.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "boxcheck: " + failing.second + "\n");
  }
}

// A map path cut inside a directory name: said, with the map beside the
// data file that the user most likely meant.
TEST(BoxcheckReportTest, MapPathCutInADirectoryName) {
  TempDir dir;
  // The map's path is the whole data path up to its first '.', followed by "Map.xml". Here the
  // first '.' is in the directory name, so the path is "image-1" + "Map.xml", a file outside the
  // directory that holds the data.
  dir.Write("image-1.0/data/contacts.xml", kDecl + "<list><P A=\"1\"/></list>");
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"image-1.0/data/contacts.xml"}, dir.path());
  // Ends without a line break because the second run continues the same sentence after a
  // semicolon. The data is not counted: without a template there is no record element, so the
  // report gives 0 records.
  const std::string missing =
      "map: image-1Map.xml\n"
      "template: none\n"
      "records: 0\n"
      "image-1Map.xml: the map file cannot be opened: No such file or directory\n"
      "image-1Map.xml: the map path is cut at the first '.' of the whole data path, inside the "
      "directory name image-1.0";
  EXPECT_EQ(result.status, 1);
  // Starts with the line break that ends the explanation. The explanation is a line of its own but
  // not a second problem: the count is 1, for the map that cannot be opened.
  const std::string summary = "\n0 records, 1 problem (files that cannot be opened: 1)\n";
  EXPECT_EQ(result.out, missing + summary);
  // The map is now beside the data, where the import does not look. The status therefore stays at
  // 1 and the count at 1; only the advice grows.
  dir.Write("image-1.0/data/contactsMap.xml", kMap);
  result = RunProcess(BOXCHECK_PATH, {"image-1.0/data/contacts.xml"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, missing +
                            "; image-1.0/data/contactsMap.xml is there: run the import from "
                            "image-1.0/data with the data file's own name, or use a directory "
                            "without '.'" +
                            summary);
}

// A map path cut before the extension of the data file's own name: said,
// with the map cut at the extension when it is there.
TEST(BoxcheckReportTest, MapPathCutInTheFileName) {
  TempDir dir;
  // Two dots in the name: the first cuts "desk.org.xml" to "desk", which gives deskMap.xml, while
  // a cut at the extension would give desk.orgMap.xml.
  dir.Write("desk.org.xml", kDecl + "<list><P A=\"1\"/></list>");
  // Without a closing line break, for the same reason as in the test above: the second run adds to
  // this line.
  const std::string missing =
      "map: deskMap.xml\n"
      "template: none\n"
      "records: 0\n"
      "deskMap.xml: the map file cannot be opened: No such file or directory\n"
      "deskMap.xml: the map path is cut at the first '.' of the data file's name desk.org.xml, "
      "not at its extension";
  const std::string summary = "\n0 records, 1 problem (files that cannot be opened: 1)\n";
  ProcessResult result = RunProcess(BOXCHECK_PATH, {"desk.org.xml"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, missing + summary);
  // Puts a map where a user would expect it to be looked for. It is not used, but it is named in
  // the advice, together with the name it should be saved under.
  dir.Write("desk.orgMap.xml", kMap);
  result = RunProcess(BOXCHECK_PATH, {"desk.org.xml"}, dir.path());
  EXPECT_EQ(result.out, missing +
                            "; desk.orgMap.xml is there: save it as deskMap.xml, or give the data "
                            "file a name without '.' before its extension" +
                            summary);
  // One '.', at the extension: nothing to explain.
  dir.Write("list.xml", kDecl + "<list><P A=\"1\"/></list>");
  // listMap.xml is missing as well, so the run still fails to open its map; what is tested is that
  // the explanation about the cut does not appear where the first '.' is also the extension's.
  result = RunProcess(BOXCHECK_PATH, {"list.xml"}, dir.path());
  EXPECT_FALSE(HasLine(Lines(result.out), {"cut"})) << result.out;
}

// A version 1 box, which a writer converts by writing it anew beside it:
// boxcheck's status 0 must mean that boxfill then stores every record, and
// its status 1 that it does not.  Run as another user when the test runs
// as root, to whom every directory is open.
TEST(BoxcheckReportTest, VersionOneBoxAsTheWriterFindsIt) {
  // Decides three things below: whether the programs are run as another user, how the directory is
  // closed to them, and whether the row with another owner can be set up.
  const bool root = geteuid() == 0;
  const std::vector<std::string> as_user =
      root ? std::vector<std::string>{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}
           : std::vector<std::string>{};
  // Each row changes one condition from the first, which is the box a writer can convert. The
  // reason is the text boxcheck has to give; an empty one marks the row in which boxfill stores
  // the records.
  const struct {
    const char *name;
    bool hard_link, open_directory, own_box;
    const char *reason;  // "" for a box the import fills
  } rows[] = {
      {.name = "alone", .hard_link = false, .open_directory = true, .own_box = true, .reason = ""},
      {.name = "with a second hard link",
       .hard_link = true,
       .open_directory = true,
       .own_box = true,
       .reason = "version 1 box with other hard links: not converted"},
      {.name = "in a directory the user may not write",
       .hard_link = false,
       .open_directory = false,
       .own_box = true,
       .reason = "version 1 box, converted in its directory: no permission in "},
      {.name = "of another owner, in an open directory",
       .hard_link = false,
       .open_directory = true,
       .own_box = false,
       .reason = "version 1 box of another owner or group: not converted"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // Skips the row and goes on with the others, so an ordinary user still runs three of the four.
    if (!row.own_box && !root) continue;  // only the superuser makes such a box
    // Made anew for each row, since the import in the first row rewrites the box, and the modes
    // and owners set for one row would carry into the next.
    TempDir dir;
    dir.Write("data/list.xml", kDecl + "<list><P A=\"1\"/><P A=\"2\"/></list>");
    dir.Write("data/listMap.xml", kMap);
    const std::string box = dir.path() + "/data/out.box";
    // The contents are copied into a new file, so the box in the test data is not converted and
    // its link count starts at 1.
    dir.Write("data/out.box", ReadFile(TEST_DATA_DIR "/contacts.box"));
    if (row.hard_link) {
      // A second name for the same file, made beside it, raises its link count to 2. Replacing the
      // box by a new file would leave the other name with the old contents.
      ASSERT_EQ(link(box.c_str(), (box + ".2").c_str()), 0);
    }
    const std::string data_dir = dir.path() + "/data";
    // The user the programs run as has to pass through this directory to reach data/ below it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(data_dir.c_str(), row.open_directory ? 0777 : 0755), 0);
    // Anyone may write the box itself, so a refusal in the later rows comes from the link, the
    // directory or the owner, and not from the box's own mode.
    ASSERT_EQ(chmod(box.c_str(), 0666), 0);
    // Gives the box to the user the programs run as. In the row with another owner it stays with
    // root, although the mode lets that user write it.
    if (root && row.own_box) {
      ASSERT_EQ(chown(box.c_str(), 65534, 65534), 0);
      // An open directory is given to the user too. A closed one stays with root at mode 0755,
      // where the user can read and enter but not create the new box.
      if (row.open_directory) {
        ASSERT_EQ(chown(data_dir.c_str(), 65534, 65534), 0);
      }
    }
    // Without root the test's user owns the directory, and mode 0755 would still let the owner
    // write, so write permission is taken away altogether.
    if (!root && !row.open_directory) {
      ASSERT_EQ(chmod(data_dir.c_str(), 0555), 0);
    }
    // The check has to come first: in the row that succeeds, the import converts the box and adds
    // cards to it, and a check after that would look at a different box.
    ProcessResult check =
        RunProcess(BOXCHECK_PATH, {"list.xml", "out.box"}, data_dir, {}, 300, as_user);
    // The same arguments, directory and user as for the check, so the two results speak of the
    // same situation.
    ProcessResult fill =
        RunProcess(BOXFILL_PATH, {"list.xml", "out.box"}, data_dir, {}, 300, as_user);
    // Gives the owner write permission again before any expectation is tested, because removing
    // the directory's files at the end of the test needs it.
    chmod(data_dir.c_str(), 0755);
    if (*row.reason == '\0') {
      EXPECT_EQ(check.status, 0) << check.out;
      // boxfill prints nothing when it has stored everything, so an empty output is the sign of
      // success, and the other branch expects some output for a failure. Together with the status
      // of the check, this ties the two programs to each other.
      EXPECT_EQ(fill.out, "");
    } else {
      EXPECT_EQ(check.status, 1) << check.out;
      EXPECT_TRUE(HasLine(Lines(check.out),
                          {"out.box: the box cannot be opened for writing: ", row.reason}))
          << check.out;
      EXPECT_NE(fill.out, "");
    }
  }
}

// A report that does not reach its file is a failure, even for an import
// that would go through: a script must not take a lost report for a clean
// check.
TEST(BoxcheckReportTest, WriteErrors) {
  TempDir dir;
  dir.Write("list.xml", kDecl + "<list><P A=\"1\"/></list>");
  dir.Write("listMap.xml", kMap);
  // /dev/full accepts an open but fails each write with "no space left". Output to a file is often
  // buffered, so the failure may show only when it is flushed at the end, and the program has to
  // look for it there too.
  const std::vector<std::string> to_full = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "-"};
  // Covers a check with and without a box, and the two options that only print a text: a full disk
  // must not end with status 0 there either.
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"list.xml"}, {"list.xml", "out.box"}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(ArgsText(args));
    ProcessResult result = RunProcess(BOXCHECK_PATH, args, dir.path(), {}, 300, to_full);
    EXPECT_EQ(result.status, 1) << args.back();
    // The message is the one line on standard error, so a script's log shows the write error and
    // not a part of the report.
    EXPECT_EQ(result.err, "boxcheck: write error: No space left on device\n") << args.back();
  }
  // Closed standard output, where the box's descriptor would have been.
  dir.Write("old.box", OneCardBox());
  // ">&-" closes descriptor 1 before boxcheck is started, unlike the redirection above, which
  // leaves it open on a device that fails.
  const std::vector<std::string> closed = {"/bin/sh", "-c", "exec \"$@\" >&-", "-"};
  for (const auto &args : std::vector<std::vector<std::string>>{
           {"list.xml"}, {"list.xml", "out.box"}, {"list.xml", "old.box"}}) {
    SCOPED_TRACE(ArgsText(args));
    ProcessResult result = RunProcess(BOXCHECK_PATH, args, dir.path(), {}, 300, closed);
    EXPECT_EQ(result.status, 1) << args.back();
    // "Bad file descriptor" means that the write went to a descriptor that was still closed, and
    // not to a file that had taken its number.
    EXPECT_EQ(result.err, "boxcheck: write error: Bad file descriptor\n") << args.back();
  }
}

// The command line read as getopt_long reads it: options anywhere, "--"
// ending them, help and version winning over the rest.
TEST(BoxcheckReportTest, CommandLine) {
  // The same text is used in two ways: on standard error after a wrong command line, with status
  // 2, and at the head of the help on standard output, with status 0.
  const std::string usage =
      "usage: boxcheck [--all | -q] DATA.xml [BOX]\n"
      "       boxcheck --missing OUT.xml DATA.xml BOX\n"
      "       boxcheck --draft-map DATA.xml [ELEMENT]\n";
  // Compared in full, so a change to an option's description has to be made here as well.
  const std::string help =
      usage +
      "Checks that boxfill would store every record of DATA.xml, with every field,\n"
      "in BOX if given, and print nothing; writes nothing.\n"
      "  --all        every problem and warning, not the first five of each kind\n"
      "  -q, --quiet  only the summary line\n"
      "  --missing OUT.xml  write the records BOX lacks to OUT.xml, and its map\n"
      "               beside it, for an import that stopped part-way\n"
      "  --draft-map  write a map for DATA.xml on standard output instead: the\n"
      "               element whose instances repeat with the most attributes,\n"
      "               or ELEMENT; the path boxfill looks for it at on standard error\n"
      "  -h, --help   print this text\n"
      "  --version    print the version\n"
      "Options may stand among the operands; -- ends them.\n";
  // The version comes from the build as a string literal, which the compiler joins with its
  // neighbours, so the test does not need a change for each release.
  const std::string version = "boxcheck " BOXFILL_VERSION "\n";
  // What a row leaves out is status 0 and empty output, so the rows for help and version give just
  // their text. The files a.xml and b.box do not exist: the expected results show that a wrong
  // command line, help and version are dealt with before a file is opened. "-list.xml" is read as
  // an option and refused at its first letter, l, but after "--" it is a file name.
  const struct {
    std::vector<std::string> args;
    int status = 0;
    std::string out, err;
  } cases[] = {
      {.args = {}, .status = 2, .err = usage},
      {.args = {"a.xml", "b.box", "c"}, .status = 2, .err = usage},
      {.args = {"--help"}, .out = help},
      {.args = {"a.xml", "-h"}, .out = help},
      {.args = {"--version"}, .out = version},
      {.args = {"a.xml", "b.box", "--version"}, .out = version},
      {.args = {"a.xml", "--bogus"},
       .status = 2,
       .err = "boxcheck: unknown option --bogus\n" + usage},
      {.args = {"--all", "-q", "a.xml"},
       .status = 2,
       .err = "boxcheck: --all and -q do not go together\n" + usage},
      {.args = {"--missing", "out.xml", "a.xml"}, .status = 2, .err = usage},
      {.args = {"--missing", "out.xml", "--draft-map", "a.xml", "b.box"},
       .status = 2,
       .err = usage},
      {.args = {"a.xml", "b.box", "--missing"},
       .status = 2,
       .err = "boxcheck: option --missing needs an argument\n" + usage},
      {.args = {"-list.xml"}, .status = 2, .err = "boxcheck: unknown option -l\n" + usage},
      {.args = {"--draft-map"}, .status = 2, .err = usage},
      {.args = {"a.xml", "P", "x", "--draft-map"}, .status = 2, .err = usage},
      {.args = {"a.xml", "--draft-map=P"},
       .status = 2,
       .err = "boxcheck: option --draft-map takes no argument\n" + usage},
      {.args = {"--draft-map", "--", "-list.xml"},
       .out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!-- drafted from -list.xml: 1 P record; records with each attribute: A 1 -->\n"
              "<map>\n  <P A=\"AXXX\"/>\n</map>\n",
       .err = "boxcheck: save the map as -listMap.xml: boxfill looks for the map of -list.xml "
              "there\n"},
      {.args = {"--", "-list.xml"},
       .out =
           "map: -listMap.xml\ntemplate: P (A NAME, B TELE)\nrecords: 1\n1 record, 0 problems\n"},
  };
  TempDir dir;
  // A data file whose name begins with '-', with its map. The last two rows read it after "--"; in
  // the row without "--" it is there too, and still the name is taken as an option.
  dir.Write("-list.xml", kDecl + "<list><P A=\"1\"/></list>");
  dir.Write("-listMap.xml", kMap);
  for (const auto &c : cases) {
    SCOPED_TRACE(ArgsText(c.args));
    ProcessResult result = RunProcess(BOXCHECK_PATH, c.args, dir.path());
    // Labels a failure with the last argument. The row without arguments needs the test, as back()
    // is undefined on an empty vector.
    const std::string name = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(result.status, c.status) << name;
    EXPECT_EQ(result.out, c.out) << name;
    EXPECT_EQ(result.err, c.err) << name;
  }
}

}  // namespace
