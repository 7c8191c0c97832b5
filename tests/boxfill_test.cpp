// End-to-end cases for boxfill, run against the recording libzdtm.so.1:
// each case checks the exit status, both output streams byte for byte and
// the exact sequence of card-box calls.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "test_text.h"

namespace {

using Calls = std::vector<std::string>;

// The key of the system card with a four-byte tag.
std::string Key(const std::string &tag) { return "00ff" + Hex(tag) + "0000"; }

std::string Open(int handle = 7) { return "_BoxOpen out.box -> " + std::to_string(handle); }
std::string Delete() { return "_CardDelete 7 0xff00"; }
std::string Create(const std::string &tag) { return "_CardCreate 7 key=" + Key(tag); }
std::string Write(const std::string &tag, const std::string &data) {
  return "_CardWrite 7 key=" + Key(tag) + " data=" + Hex(data) +
         " length=" + std::to_string(data.size());
}
std::string Copy() { return "_CardCopy 7 0xff00 destination=0"; }
std::string Close() { return "_BoxClose 7"; }

const std::string kZeroTag(4, '\0');
const std::string kAttrByte(1, '\0');

// The calls that turn one record into a card: tag is what _CardCreate
// finds in the key, fields the (tag, value) writes before "ATTR".
Calls Record(const std::string &tag,
             const std::vector<std::pair<std::string, std::string>> &fields) {
  Calls calls = {Delete(), Create(tag)};
  for (const auto &field : fields) calls.push_back(Write(field.first, field.second));
  calls.push_back(Write("ATTR", kAttrByte));
  calls.push_back(Copy());
  calls.push_back(Delete());
  return calls;
}

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string script;  // result codes for the recording library
  int status;
  std::string out;
  std::string err;
  Calls calls;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> kArgs = {"list.xml", "out.box"};

std::vector<Case> Cases() {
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

  // The result codes of a field write: the line each prints, and whether
  // the driver counts the write as failed.
  struct Code {
    const char *code;
    const char *line;
    bool fails;
  };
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
    if (code.line != nullptr) {
      out = std::string(code.line) + "DTM=TELE,name=B\n";
      if (code.fails) out += "err: WriteAttribute, attr-name=B\n";
    }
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

  // A data path longer than any fixed buffer works like a short one.
  std::string deep;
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

class BoxfillTest : public testing::TestWithParam<Case> {};

TEST_P(BoxfillTest, Run) {
  const Case &c = GetParam();
  TempDir dir;
  for (const auto &file : c.files) dir.Write(file.first, file.second);
  ProcessResult result =
      RunProcess(BOXFILL_PATH, c.args, dir.path(),
                 {"LD_LIBRARY_PATH=" RECORDING_LIBRARY_DIR, "ZDTM_LOG=" + dir.path() + "/calls.log",
                  "ZDTM_SCRIPT=" + c.script});
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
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
  EXPECT_EQ(result.err.rfind("mxml: ", 0), 0u) << result.err;
  const std::string last = "\nUnable to read XML file!\n";
  ASSERT_GE(result.err.size(), last.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
  EXPECT_EQ(Lines(dir.Read("calls.log")), Calls{Open()});
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxfillTest, testing::ValuesIn(Cases()), RowName());

}  // namespace
