// End-to-end cases for boxfill, run against the recording libzdtm.so.1:
// each case checks the exit status, both output streams byte for byte and
// the exact sequence of card-box calls.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "test_text.h"

namespace {

using Calls = std::vector<std::string>;

// The key of the system card with a four-byte tag.
std::string Key(const std::string &tag) { return "00ff" + Hex(tag) + "0000"; }

// The recorded line holds the handle the library answered with. It is 7 when the script names no
// other result for BoxOpen, and the helpers below spell out the same 7. A case that scripts
// another handle, such as -64, therefore has to write its lines by hand instead of calling them.
std::string Open(int handle = 7) { return "_BoxOpen out.box -> " + std::to_string(handle); }
std::string Delete() { return "_CardDelete 7 0xff00"; }
// The key is eight bytes: 00 ff, which is the 0xff00 of Delete() with its low byte first, then the
// four tag bytes, then two zero bytes. With the tag "ATTR" the logged key is 00ff, the hex of
// those four letters, and 0000.
std::string Create(const std::string &tag) { return "_CardCreate 7 key=" + Key(tag); }
// The length is the byte count of data, without a terminator. The value "q" gives length=1, an
// empty value gives an empty data= and length=0, and UTF-8 text counts bytes, not characters, so
// "Zo\xc3\xab" counts as 4.
std::string Write(const std::string &tag, const std::string &data) {
  return "_CardWrite 7 key=" + Key(tag) + " data=" + Hex(data) +
         " length=" + std::to_string(data.size());
}
std::string Copy() { return "_CardCopy 7 0xff00 destination=0"; }
// Expected only where the run got as far as looking for records. A run that ends earlier, on a
// missing or refused file, leaves Open() as its single call.
std::string Close() { return "_BoxClose 7"; }

// The count constructor is needed because a string built from a literal of NULs would stop at the
// first one and be empty. This is the tag in the key before any field has been written, so the
// first record of a run is created with it.
const std::string kZeroTag(4, '\0');
// One zero byte, so the ATTR write is logged with length=1 and not as an empty value.
const std::string kAttrByte(1, '\0');

// The calls that turn one record into a card: tag is what _CardCreate
// finds in the key, fields the (tag, value) writes before "ATTR".
Calls Record(const std::string &tag,
             const std::vector<std::pair<std::string, std::string>> &fields) {
  // The system card is deleted before it is created, so nothing an earlier record left can mix
  // with the new one. If the create fails, the record ends after these two calls, which is why
  // such cases list them by hand and not through Record().
  Calls calls = {Delete(), Create(tag)};
  // The fields follow the order of the attributes in the data file, not that of the template: a
  // record with B before A expects TELE before NAME. An attribute the template lacks causes no
  // call and has no entry here.
  for (const auto &field : fields) calls.push_back(Write(field.first, field.second));
  // This write comes last in each record, and its tag stays in the key. That is why later records
  // expect Create("ATTR") where the first expects kZeroTag. When the first create fails, no tag
  // has been written and the second record still starts from kZeroTag.
  calls.push_back(Write("ATTR", kAttrByte));
  calls.push_back(Copy());
  // The second delete is expected even when the ATTR write or the copy has failed, so a record
  // that got past its create leaves no system card behind.
  calls.push_back(Delete());
  return calls;
}

// ASCII text as UTF-16, little-endian.
std::string Utf16Le(const std::string &ascii) {
  std::string wide;
  // The braces make a string of two characters, c and NUL. With parentheses it would be the count
  // constructor, giving c copies of NUL. 'P' becomes the bytes 50 00. A character outside ASCII
  // would need its own two bytes, so the UTF-16 case writes its \xe9\0 by hand.
  for (char c : ascii) wide += std::string{c, '\0'};
  return wide;
}

// Lets a case mix single calls, wrapped as {Open()}, with whole Record() sequences in the order
// the log must show them. An empty part adds nothing.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Cases are written as aggregates, so the order of these fields is the order of the values in the
// tables below. A new field belongs at the end with a default, or every entry has to change.
struct Case {
  std::string name;
  // Pairs of path and content, written into the case's temporary directory before the run. A file
  // that is not listed does not exist, which is how the cases for missing files work.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string script;  // result codes for the recording library
  int status;
  std::string out;
  std::string err;
  // The whole log in order, so a call too many fails a case just as a missing one does.
  Calls calls;
  // The default lets the cases that start boxfill directly leave this out. A wrapper receives
  // boxfill and its arguments as its own last arguments and must hand on boxfill's exit status.
  std::vector<std::string> wrapper = {};  // a command that runs boxfill, such as a redirection
};

// GoogleTest finds this through the namespace of Case and prints the name for a failing parameter.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The map has no argument of its own: its name comes from the data path, with "Map" put before the
// extension, so list.xml goes with listMap.xml.
const std::vector<std::string> kArgs = {"list.xml", "out.box"};

// Builds the list in stages: a fixed table, the files refused or accepted for their bytes, the
// lost outputs, then rows made in loops. In the expected calls kMap acts as a template for P
// elements with A stored under NAME and B under TELE, and Z is the attribute it lacks.
std::vector<Case> Cases() {
  // In the scripts a plain name such as CardWrite=0x42 sets the answer of all those calls, while
  // CardWrite#3=0x44 sets that of the third alone. With two fields in the record, the third write
  // is the ATTR one.
  std::vector<Case> cases = {
      {"usage with one argument",
       {},
       {"list.xml"},
       "",
       1,
       "",
       "Usage: boxfill filename.xml dtm-filename.box\n",
       {}},
      {"usage with three arguments",
       {},
       {"a.xml", "b.box", "c"},
       "",
       1,
       "",
       "Usage: boxfill filename.xml dtm-filename.box\n",
       {}},
      {"missing data file",
       {},
       kArgs,
       "",
       1,
       "",
       "list.xml: No such file or directory\n",
       {Open()}},
      {"missing map file",
       {{"list.xml", kDecl + "<list/>"}},
       kArgs,
       "",
       1,
       "",
       "listMap.xml: No such file or directory\n",
       {Open()}},
      {"empty data path", {}, {"", "out.box"}, "", 1, "", "No such file or directory\n", {Open()}},
      {"data without tree and no map",
       {{"list.xml", ""}},
       kArgs,
       "",
       1,
       "",
       "listMap.xml: No such file or directory\n",
       {Open()}},
      {"data without tree",
       {{"list.xml", ""}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "Unable to read XML file!\n",
       {Open()}},
      {"map holding only the declaration",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {"listMap.xml", kDecl}},
       kArgs,
       "",
       1,
       "",
       "Unable to find first element in XML Map tree!\n",
       {Open()}},
      {"no record of the template's name",
       {{"list.xml", kDecl + "<list><Q A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       {Open(), Close()}},
      {"template deep inside the map's root",
       {{"list.xml", kDecl + "<map><g><P A=\"p\"/></g><Q A=\"q\"/><P B=\"b\"/></map>"},
        {"listMap.xml", kDecl + "<map><g><h><Q A=\"NAME\"/></h></g><P A=\"TELE\"/></map>"}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "q"}}), {Close()}})},
      {"the map's root as template",
       {{"list.xml", kDecl + "<Q A=\"root\"><P A=\"p\"/><Q A=\"q\"/></Q>"},
        {"listMap.xml", kDecl + "<Q A=\"NAME\"><P A=\"TELE\"/></Q>"}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()},
             Record(kZeroTag, {{"NAME", "root"}}),
             Record("ATTR", {{"NAME", "q"}}),
             {Close()}})},
      {"nested records, outer first",
       {{"list.xml", kDecl + "<list><P A=\"1\"><x><P A=\"2\"/></x></P>"
                             "<P A=\"3\"/></list>"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()},
             Record(kZeroTag, {{"NAME", "1"}}),
             Record("ATTR", {{"NAME", "2"}}),
             Record("ATTR", {{"NAME", "3"}}),
             {Close()}})},
      {"attribute the template lacks",
       {{"list.xml", kDecl + "<list><P A=\"x\" Z=\"y\" B=\"z\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "err: WriteAttribute, attr-name=Z\n",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "x"}, {"TELE", "z"}}), {Close()}})},
      {"record without attributes, empty value, template attribute missing",
       {{"list.xml", kDecl + "<list><P/><P B=\"\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {}), Record("ATTR", {{"TELE", ""}}), {Close()}})},
      {"values as the XML library delivers them",
       {{"list.xml", kDecl + "<list><P A=\"Zo\xc3\xab &amp; &#xc5;sa\" B='a&lt;b\"'/></list>"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()},
             Record(kZeroTag, {{"NAME", "Zo\xc3\xab & \xc3\x85sa"}, {"TELE", "a<b\""}}),
             {Close()}})},
      {"long, short and empty template values",
       {{"list.xml", kDecl + "<list><P A=\"1\" B=\"2\" C=\"3\" D=\"4\"/></list>"},
        {"listMap.xml", kDecl + "<map><P A=\"NAMEPLATE\" B=\"AB\" C=\"\" D=\"XYZ\"/></map>"}},
       kArgs,
       "CardWrite#1=0x43",
       0,
       "DTM=NAMEPLATE,name=A\n",
       "",
       Join({{Open()},
             Record(kZeroTag, {{"NAME", "1"},
                               {std::string("AB\0\0", 4), "2"},
                               {kZeroTag, "3"},
                               {std::string("XYZ\0", 4), "4"}}),
             {Close()}})},
      {"failing CreateSystemCard skips the record",
       {{"list.xml", kDecl + "<list><P A=\"1\"/><P A=\"2\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "CardCreate#1=0x40",
       0,
       "err: CreateSystemCard\n",
       "",
       Join({{Open(), Delete(), Create(kZeroTag)}, Record(kZeroTag, {{"NAME", "2"}}), {Close()}})},
      {"failing ATTR write",
       {{"list.xml", kDecl + "<list><P A=\"1\" B=\"2\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "CardWrite#3=0x44",
       0,
       "err: WriteDTMAttributes\n",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}, {"TELE", "2"}}), {Close()}})},
      {"failing copy still deletes the system card",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "CardCopy=0x44",
       0,
       "err: CreateCard\n",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})},
      {"every call failing still ends with status 0",
       {{"list.xml", kDecl + "<list><P A=\"1\"/><P B=\"2\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "BoxOpen=-64,CardCreate=0x40,BoxClose=0x40,CardDelete=0x40",
       0,
       "err: CreateSystemCard\nerr: CreateSystemCard\n",
       "",
       {"_BoxOpen out.box -> -64", "_CardDelete -64 0xff00", "_CardCreate -64 key=" + Key(kZeroTag),
        "_CardDelete -64 0xff00", "_CardCreate -64 key=" + Key(kZeroTag), "_BoxClose -64"}},
      {"every call after the create failing",
       {{"list.xml", kDecl + "<list><P A=\"1\" Z=\"9\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "CardWrite=0x42,CardCopy=0x41",
       0,
       "DTM ERROR: data nf\nDTM=NAME,name=A\nerr: WriteAttribute, attr-name=A\n"
       "err: WriteAttribute, attr-name=Z\nerr: WriteDTMAttributes\n"
       "err: CreateCard\n",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})},
      {"a clean run prints nothing",
       {{"list.xml", kDecl + "<list>\n  <P A=\"Ann\" B=\"1\">text</P>\n"
                             "  <P B=\"2\" A=\"Bob\"/>\n  <P A=\"Cy\"/>\n</list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()},
             Record(kZeroTag, {{"NAME", "Ann"}, {"TELE", "1"}}),
             Record("ATTR", {{"TELE", "2"}, {"NAME", "Bob"}}),
             Record("ATTR", {{"NAME", "Cy"}}),
             {Close()}})},
  };

  // Files whose bytes Mini-XML would read only in part: refused, with one
  // line that says where and why, before the run's own line; no card.
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<list>\n"
      "<P A=\"Andr\xe9\" B=\"Gro\xdf\"/>\n<P A=\"Ann\" B=\"Berlin\"/>\n</list>\n";
  // Begins with a comma because it continues the line that gives file, line, byte and offset. The
  // offset counts from zero over the whole file: in the Latin-1 data 44 bytes of declaration, 7 of
  // <list> and its line feed and 10 of <P A="Andr put 0xe9 at 61.
  const std::string iconv =
      ", so the file is refused; convert it first, for example with "
      "iconv -f ISO-8859-1 -t UTF-8\n";
  // Ends the error output when the data file gives no tree. The map has been read by then, so a
  // bad map is reported before this line too, but no_map does not follow when both files are
  // refused.
  const std::string no_data = "Unable to read XML file!\n";
  const std::string no_map = "Unable to find first element in XML Map tree!\n";
  // Begins with a space because it follows the offset of the reference. The offset is that of the
  // ampersand, not of the digits.
  const std::string no_character =
      " names no character (a surrogate, or past U+10FFFF), so the file is refused; remove or "
      "replace it\n";
  std::vector<Case> refused = {
      {"data declared ISO-8859-1",
       {{"list.xml", latin1}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:3: not UTF-8 (byte 0xe9 at offset 61)" + iconv + no_data,
       {Open()}},
      {"data in undeclared Latin-1",
       {{"list.xml", kDecl + "<list><P A=\"caf\xe9\"/><P A=\"tea\"/></list>"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:2: not UTF-8 (byte 0xe9 at offset 37)" + iconv + no_data,
       {Open()}},
      {"a stray byte between records",
       {{"list.xml", kDecl + "<P A=\"1\"/>\n\x80\n<P A=\"2\"/>\n"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:3: not UTF-8 (byte 0x80 at offset 33)" + iconv + no_data,
       {Open()}},
      {"a sequence cut by the end of the file",
       {{"list.xml", kDecl + "<P A=\"1\"/>\n\xe6\x9d"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:3: not UTF-8 (byte 0xe6 at offset 33)" + iconv + no_data,
       {Open()}},
      {"a code point past U+10FFFF",
       {{"list.xml", kDecl + "<list><P A=\"\xf4\x90\x80\x80\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:2: not UTF-8 (byte 0xf4 at offset 34)" + iconv + no_data,
       {Open()}},
      {"a control byte between records",
       {{"list.xml", kDecl + "<P A=\"1\"/>\n\x01\n<P A=\"2\"/>\n"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "mxml: Bad control character 0x01 not allowed by XML standard.\n"
       "list.xml:3: reading stopped at byte 0x01 (offset 33), before the end of the file, so "
       "the file is refused; remove or replace that byte\n" +
           no_data,
       {Open()}},
      {"map not in UTF-8",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"},
        {"listMap.xml", kDecl + "<map><P A=\"NAME\" B=\"T\xc9L\xc9\"/></map>"}},
       kArgs,
       "",
       1,
       "",
       "listMap.xml:2: not UTF-8 (byte 0xc9 at offset 43)" + iconv + no_map,
       {Open()}},
      {"both files not in UTF-8, each said",
       {{"list.xml", kDecl + "<list><P A=\"caf\xe9\"/></list>"},
        {"listMap.xml", kDecl + "<map><P A=\"NAME\" B=\"T\xc9L\xc9\"/></map>"}},
       kArgs,
       "",
       1,
       "",
       "list.xml:2: not UTF-8 (byte 0xe9 at offset 37)" + iconv +
           "listMap.xml:2: not UTF-8 (byte 0xc9 at offset 43)" + iconv + no_data,
       {Open()}},
      // What comes before the declaration: whitespace and comments are passed
      // over, a UTF-8 byte order mark as before, UTF-16 is Mini-XML's own.
      {"whitespace and comments before the declaration",
       {{"list.xml",
         "\n\r\n  <!-- made by a generator -->\n<!---->" + kDecl + "<list><P A=\"1\"/></list>\n"},
        {"listMap.xml", "\n" + kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})},
      // A control character Mini-XML refuses makes a comment none: the
      // file is read as it is, and refused where that character stands.
      {"a control character in a comment before the declaration",
       {{"list.xml", "<!-- \x01 -->\n" + kDecl + "<list><P A=\"1\"/></list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "mxml: Bad control character 0x01 not allowed by XML standard.\n"
       "mxml: Early EOF in comment node on line 1.\n" +
           no_data,
       {Open()}},
      {"a byte order mark and a line feed before the declaration",
       {{"list.xml", "\xef\xbb\xbf\n" + kDecl + "<list><P A=\"1\"/></list>\n"},
        {"listMap.xml", "\xef\xbb\xbf" + kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})},
      {"UTF-16 with a byte order mark",
       {{"list.xml",
         "\xff\xfe" + Utf16Le(kDecl + "<P A=\"") + std::string("\xe9\0", 2) + Utf16Le("\"/>\n")},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "\xc3\xa9"}}), {Close()}})},
      // A prolog longer than what is kept of it while it is passed over.
      {"a long prolog of whitespace and a comment",
       {{"list.xml", std::string(100000, ' ') + "\n<!--" + std::string(100000, '-') + "-->\n" +
                         kDecl + "<list><P A=\"1\"/></list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})},
      {"a long prolog of whitespace before no declaration",
       {{"list.xml", std::string(100000, ' ') + "<list><P A=\"1\"/></list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "mxml: XML does not start with '<' (saw ' ').\n" + no_data,
       {Open()}},
      // Mini-XML counts lines from the declaration, where its read begins.
      {"a complaint after a prolog names the file's line",
       {{"list.xml", "\n\n<!-- made by a generator -->\n" + kDecl + "<list>\n<P A=\"1\"></list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "mxml: Mismatched close tag </list> under parent <P> on line 6.\n" + no_data,
       {Open()}},
      // What a character reference makes must be UTF-8 as well; in a
      // comment it is not read as one.
      {"a character reference to no character in a record's text",
       {{"list.xml", kDecl + "<list>\n<P A=\"1\">a &#xDFFF;</P>\n</list>\n"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "list.xml:3: the character reference &#xDFFF; at offset 40" + no_character + no_data,
       {Open()}},
      {"a character reference to no character in the map",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"},
        {"listMap.xml", kDecl + "<map>\n\n<P A=\"NA&#xD800;\"/></map>"}},
       kArgs,
       "",
       1,
       "",
       "listMap.xml:4: the character reference &#xD800; at offset 37" + no_character + no_map,
       {Open()}},
      {"character references to the last characters, and written in a comment",
       {{"list.xml", kDecl +
                         "<list><!-- &#xD800; --><P A=\"&#xD7FF;&#xE000;&#x10FFFF;&#1114111;\"/>"
                         "</list>"},
        {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()},
             Record(kZeroTag,
                    {{"NAME", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf\xf4\x8f\xbf\xbf"}}),
             {Close()}})},
      // Lines to standard output that are lost end the run with status 1.
      {"standard output full",
       {{"list.xml", kDecl + "<list><P A=\"1\" Z=\"9\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "boxfill: write error: No space left on device\n",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}}),
       {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "-"}},
      {"standard output full, nothing to say",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}}),
       {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "-"}},
  };
  // This group also holds files that are accepted, and the cases with a full standard output.
  // /dev/full lets the open succeed and fails each write with ENOSPC, so a run that prints nothing
  // there still ends with status 0.
  cases.insert(cases.end(), refused.begin(), refused.end());

  // A reader that has gone, or a standard output closed from the start,
  // cuts no import: every record is stored, the system card deleted and
  // the box closed as usual, then status 1 with the write error.  The pipe's
  // reader closes it before boxfill starts, and enough lines are printed
  // for writes to fail while the records are still being stored.
  std::string many;
  Calls many_calls = {Open()};
  // Z is not in the template, so each record prints the 33 bytes of "err: WriteAttribute,
  // attr-name=Z" and its line feed. 300 of them make 9900 bytes, more than an output buffer of 4
  // or 8 KiB holds, so a write fails well before the last record.
  for (int i = 0; i < 300; ++i) {
    many += "<P A=\"" + std::to_string(i) + "\" Z=\"z\"/>";
    // Only the first record sees the zero tag. The others find the "ATTR" that the record before
    // them wrote last.
    Calls record = Record(i == 0 ? kZeroTag : "ATTR", {{"NAME", std::to_string(i)}});
    many_calls.insert(many_calls.end(), record.begin(), record.end());
  }
  many_calls.push_back(Close());
  // The right side closes its input and then creates gone, and the left side waits for that file,
  // so the pipe has no reader from boxfill's first write on. A pipeline's own status is that of
  // its right side, so boxfill's goes through the file status. The final "-" is $0, which keeps
  // boxfill the first word of "$@". SIGPIPE kills a process by default, so the expected status 1
  // and full list of calls also show that the signal does not end the run.
  const std::vector<std::string> closed_pipe = {
      "/bin/sh", "-c",
      "{ until [ -e gone ]; do sleep 0.01; done; \"$@\"; echo $? >status; } |"
      " { exec <&-; : >gone; }; exit \"$(cat status)\"",
      "-"};
  // Here boxfill starts without descriptor 1. Unlike the full device and the broken pipe, this
  // gives status 1 even when there is nothing to print.
  const std::vector<std::string> closed_out = {"/bin/sh", "-c", "exec \"$@\" >&-", "-"};
  std::vector<Case> lost = {
      {"a pipe whose reader has gone",
       {{"list.xml", kDecl + "<list>" + many + "</list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "boxfill: write error: Broken pipe\n",
       many_calls,
       closed_pipe},
      {"a pipe whose reader has gone, nothing to say",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}}),
       closed_pipe},
      {"standard output closed",
       {{"list.xml", kDecl + "<list>" + many + "</list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "boxfill: write error: Bad file descriptor\n",
       many_calls,
       closed_out},
      {"standard output closed, nothing to say",
       {{"list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {"listMap.xml", kMap}},
       kArgs,
       "",
       1,
       "",
       "boxfill: write error: Bad file descriptor\n",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}}),
       closed_out},
  };
  cases.insert(cases.end(), lost.begin(), lost.end());

  // The result codes of a field write: the line each prints, and whether
  // the driver counts the write as failed.
  struct Code {
    const char *code;
    // nullptr means that the write prints nothing at all. An empty string means that there is no
    // error line but the DTM= line still appears.
    const char *line;
    // Whether the line "err: WriteAttribute" follows. A code such as 0x7fff is reported with its
    // DTM= line and still not counted as failed.
    bool fails;
  };
  // The last two rows show that only the low 16 bits count: 0x10021 acts as 0x21, and 0x10000 acts
  // as 0, a success without output.
  for (const Code &code : std::vector<Code>{
           {"0x21", "DTM ERROR: drv nf\n", true},
           {"0x40", "DTM ERROR: file nf\n", true},
           {"0x41", "DTM ERROR: prt file\n", true},
           {"0x42", "DTM ERROR: data nf\n", true},
           {"0x44", "DTM ERROR: mem err\n", true},
           {"0x43", "", false},
           {"0x7fff", "", false},
           {"0x10021", "DTM ERROR: drv nf\n", true},
           {"0x10000", nullptr, false},
       }) {
    std::string out;
    // The order of the lines is fixed: the error text if there is one, the DTM= line, then the
    // driver's own line. For 0x21 that gives "DTM ERROR: drv nf", "DTM=TELE,name=B" and "err:
    // WriteAttribute, attr-name=B".
    if (code.line != nullptr) {
      out = std::string(code.line) + "DTM=TELE,name=B\n";
      if (code.fails) out += "err: WriteAttribute, attr-name=B\n";
    }
    // The script changes the second write, which is B under TELE. The expected calls are the same
    // for all codes, since a failed field stops neither the ATTR write nor the copy.
    cases.push_back(
        {std::string("field write answering ") + code.code,
         {{"list.xml", kDecl + "<list><P A=\"1\" B=\"2\"/></list>"}, {"listMap.xml", kMap}},
         kArgs,
         std::string("CardWrite#2=") + code.code,
         0,
         out,
         "",
         Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}, {"TELE", "2"}}), {Close()}})});
  }

  // Character references to code points that are no character, in a value
  // on the file's third line: refused as bytes that are not UTF-8 are, also
  // where Mini-XML would make a character of one (2^32 + 65 in a 64-bit
  // build), or reads a value written oddly.
  for (const char *reference :
       {"&#xD800;", "&#xDFFF;", "&#x110000;", "&#x7FFFFFFF;", "&#99999999999;", "&#55296;",
        "&#4294967361;", "&#55296abc;", "&#x0xD800;"}) {
    // The bytes before the reference are the same in each row, so the offset stays 36: 22 for
    // kDecl, 7 for <list> and its line feed, 7 for <P A="a. The message repeats the reference as
    // written, also in the odd forms. 55296 is 0xD800 in decimal.
    cases.push_back({std::string("a character reference ") + reference,
                     {{"list.xml", kDecl + "<list>\n<P A=\"a" + reference + "\"/>\n</list>\n"},
                      {"listMap.xml", kMap}},
                     kArgs,
                     "",
                     1,
                     "",
                     "list.xml:3: the character reference " + std::string(reference) +
                         " at offset 36" + no_character + no_data,
                     {Open()}});
  }

  // A data path longer than any fixed buffer works like a short one.
  std::string deep;
  // Six directories of 201 bytes each, slash included, make 1206 bytes before the file name. The
  // length is spread over several names because common file systems limit a single name to 255
  // bytes.
  for (int i = 0; i < 6; ++i) deep += std::string(200, 'd') + "/";
  cases.push_back(
      {"data path over 1024 bytes",
       {{deep + "list.xml", kDecl + "<list><P A=\"1\"/></list>"}, {deep + "listMap.xml", kMap}},
       {deep + "list.xml", "out.box"},
       "",
       0,
       "",
       "",
       Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}})});
  return cases;
}

// The fixture holds no state. What a case needs is created in the test body, so cases cannot
// affect each other and may run in any order.
class BoxfillTest : public testing::TestWithParam<Case> {};

TEST_P(BoxfillTest, Run) {
  const Case &c = GetParam();
  // Must outlive the run and the reading of the log, since the input files and calls.log both lie
  // in it.
  TempDir dir;
  for (const auto &file : c.files) dir.Write(file.first, file.second);
  // LD_LIBRARY_PATH makes the loader find the recording library under the name boxfill is linked
  // against. The macros have to be string literals, as they are joined to their neighbours at
  // compile time. 300 has to be given here because the wrapper follows it, while the tests below
  // leave both to their defaults.
  ProcessResult result =
      RunProcess(BOXFILL_PATH, c.args, dir.path(),
                 {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "ZDTM_LOG=" + dir.path() + "/calls.log",
                  "ZDTM_SCRIPT=" + c.script},
                 300, c.wrapper);
  // EXPECT and not ASSERT, so that one failing run shows status, both streams and calls together.
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
  // The usage cases make no call, so for them the log has to come back without lines.
  EXPECT_EQ(Lines(dir.Read("calls.log")), c.calls);
}

// A data file the XML library complains about and returns no tree for:
// its complaint stands before the converter's own line.
TEST(BoxfillMalformedTest, LibraryComplaintThenNoTree) {
  TempDir dir;
  dir.Write("list.xml", kDecl + "<list><P A=\"1\"></list>");
  dir.Write("listMap.xml", kMap);
  ProcessResult result = RunProcess(
      BOXFILL_PATH, kArgs, dir.path(),
      {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "ZDTM_LOG=" + dir.path() + "/calls.log"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The rest of the complaint is left open, and the text is printed on failure to show what
  // came instead.
  EXPECT_EQ(result.err.rfind("mxml: ", 0), 0u) << result.err;
  // The leading line feed makes sure that the message stands on a line of its own, after at least
  // one other line.
  const std::string last = "\nUnable to read XML file!\n";
  // Stops the test here if the output is too short. Otherwise the unsigned subtraction below would
  // wrap round and substr would throw.
  ASSERT_GE(result.err.size(), last.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
  // The box is opened before the files are read, so this one call is expected even though no tree
  // came back.
  EXPECT_EQ(Lines(dir.Read("calls.log")), Calls{Open()});
}

// Whitespace before the declaration is passed over in bounded memory, also
// from a FIFO, which cannot be read twice: 32 MiB of spaces there cost no
// more than a small file does.
TEST(BoxfillMemoryTest, APrologOfSpacesTakesBoundedMemory) {
  TempDir dir;
  // The same document goes into the small file and behind the spaces, so the two runs differ only
  // in the prolog and in how it is delivered.
  const std::string rest = kDecl + "<list><P A=\"1\"/></list>\n";
  dir.Write("rest.xml", rest);
  dir.Write("small.xml", rest);
  // Each data file needs a map of its own name, small.xml as well as list.xml.
  dir.Write("smallMap.xml", kMap);
  dir.Write("listMap.xml", kMap);
  // The test ends here if the FIFO cannot be made. The shell's redirection would otherwise create
  // a plain file, and the case of input that cannot be read twice would go untested.
  ASSERT_EQ(mkfifo((dir.path() + "/list.xml").c_str(), 0600), 0);
  // Started through peak_rss, so that the peak is boxfill's own and not
  // this process's, which a program started from it inherits.
  auto peak_run = [&dir](const std::string &feed, const std::string &data, long *peak_kb) {
    // "peak" names the file in which the measured value is found afterwards. The shell first
    // starts feed, then exec puts the program in the shell's own place, so no shell remains
    // between peak_rss and what it measures. "sh" is $0.
    std::vector<std::string> command = {"peak", "/bin/sh", "-c", feed + "exec \"$@\"", "sh"};
    // These words go directly before boxfill, so that exec starts whatever they name with boxfill
    // as its argument.
    for (std::string &word : EmulatorWords()) command.push_back(word);
    command.insert(command.end(), {BOXFILL_PATH, data, "out.box"});
    // The log is named after the data file, which keeps the calls of the small run out of the log
    // checked for the large one.
    ProcessResult run = RunProcess(
        PEAK_RSS_PATH, command, dir.path(),
        {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "ZDTM_LOG=" + dir.path() + "/" + data + ".log"});
    *peak_kb = std::atol(dir.Read("peak").c_str());
    return run;
  };
  long floor_kb = 0, peak_kb = 0;
  // This run gives the floor: what the process, its libraries and a small document take anyway.
  // Subtracting it leaves the cost of the prolog, whatever the platform's base size is.
  ASSERT_EQ(peak_run("", "small.xml", &floor_kb).status, 0);
  // The feed has to run in the background, because opening a FIFO for writing blocks until a
  // reader opens it, and the reader is started only after it. 33554432 is 32 MiB, and rest.xml
  // follows in the same stream.
  ProcessResult run =
      peak_run("{ head -c 33554432 /dev/zero | tr '\\0' ' '; cat rest.xml; } >list.xml & ",
               "list.xml", &peak_kb);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Checks that the record behind the spaces was really stored, since a run that gave up early
  // would also use little memory.
  EXPECT_EQ(Lines(dir.Read("list.xml.log")),
            Join({{Open()}, Record(kZeroTag, {{"NAME", "1"}}), {Close()}}));
  // atol gives 0 for an empty or unreadable result, so this catches a measurement that did not
  // take place.
  EXPECT_GT(floor_kb, 0);
  // The limit of 8192 KiB is a quarter of the 32768 KiB of spaces. Keeping the whole prolog in
  // memory would exceed it by far, while ordinary variation between two runs stays below it.
  EXPECT_LE(peak_kb - floor_kb, 8192) << "peak " << peak_kb << " KiB, floor " << floor_kb << " KiB";
}

// Makes a separate test of each case, so one that fails does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Cases, BoxfillTest, testing::ValuesIn(Cases()), RowName());

}  // namespace
