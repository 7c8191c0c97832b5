// The converter's loads: noting where each element's start tag ends must
// not change the tree, nor which files yield one; reading a data file as a
// stream must see what its tree holds.

#include "xml_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "process.h"
#include "reading_compare.h"
#include "test_text.h"

namespace {

// The tree as Mini-XML writes it back, or "(none)".
std::string Text(mxml_node_t *tree) {
  if (tree == nullptr) return "(none)";
  char *text = mxmlSaveAllocString(tree, MXML_NO_CALLBACK);
  std::string result = text != nullptr ? text : "(empty)";
  std::free(text);
  return result;
}

void Quiet(const char *) {}

TEST(XMLInputTest, EndsLeaveTheTreeAsItIs) {
  SetLoadComplaintCallback(Quiet);
  const std::string files[] = {
      kDecl +
          "<list>\n  <P A=\"1\"\n     B='x&gt;y'>text <Q/> more</P>\n"
          "  <!-- a comment --><P A=\"a&lt;b\"/>\n<![CDATA[ raw ]]></list>\n",
      kDecl + "<map><g><h><Q A=\"NAME\"/></h></g><P A=\"TELE\"/></map>",
      "<list><P A=\"no declaration\"/></list>",
      kDecl + "<!DOCTYPE list>\r\n<list>\r\n<P A=\"crlf\"/>\r\n</list>\r\n",
      kDecl + "<list><P A=\"1\"></list>",
      kDecl + "<list><P A=\"1\" A=\"2\"/></list>",
      "\n <!-- before the declaration -->\r\n" + kDecl + "<list><P A=\"1\"/></list>",
      "",
  };
  TempDir dir;
  for (const std::string &contents : files) {
    dir.Write("in.xml", contents);
    std::string path = dir.path() + "/in.xml";
    int open_error = -1;
    mxml_node_t *plain = LoadTree(path.c_str(), &open_error);
    EXPECT_EQ(open_error, 0);
    ElementEnds ends;
    mxml_node_t *noted = LoadTree(path.c_str(), &open_error, &ends);
    EXPECT_EQ(Text(noted), Text(plain)) << contents;
    // Every element's start tag ends where its '>' is.
    for (mxml_node_t *node = noted; node != nullptr;
         node = mxmlWalkNext(node, noted, MXML_DESCEND)) {
      if (mxmlGetType(node) != MXML_ELEMENT || mxmlGetElement(node)[0] == '!' ||
          mxmlGetElement(node)[0] == '?')
        continue;
      ASSERT_EQ(ends.count(node), 1u) << mxmlGetElement(node);
      long end = ends[node];
      ASSERT_GT(end, 0);
      EXPECT_EQ(contents[static_cast<size_t>(end - 1)], '>') << contents;
    }
    mxmlDelete(plain);
    mxmlDelete(noted);
  }
}

// Where a refused file's fault lies, also far into it and across the
// pieces it is read in.
TEST(XMLInputTest, FaultsNameTheirOffsetAndLine) {
  SetLoadComplaintCallback(Quiet);
  std::string records;
  for (int i = 0; records.size() < 200000; ++i) records += "<P A=\"" + std::to_string(i) + "\"/>\n";
  const long lines = 1 + static_cast<long>(std::count(records.begin(), records.end(), '\n'));
  const long long start = static_cast<long long>((kDecl + records).size());
  const struct {
    std::string contents;
    LoadFault::Kind kind;
    long long offset;
    unsigned char byte;
    long line;
  } cases[] = {
      {kDecl + records + "\x01\n<P A=\"x\"/>\n", LoadFault::kStopped, start, 0x01, lines + 1},
      {kDecl + records + "<P A=\"\xe9\"/>\n", LoadFault::kNotUtf8, start + 6, 0xe9, lines + 1},
      // A sequence cut where the first piece read (4 KiB) ends, then a bad
      // one cut by the end of the file.
      {kDecl + std::string(4096 - kDecl.size() - 1, ' ') + "\xc3\xa9\xe6\x9d\xb1\n\xe6\x9d",
       LoadFault::kNotUtf8, 4101, 0xe6, 3},
      {kDecl + "<list>" + std::string(70000, ' ') + "<P A=\"1\"/></list>\n", LoadFault::kNone, 0, 0,
       0},
      // A prolog longer than what is kept of it: checked, counted, and
      // the offsets after it the file's own.
      {std::string(100000, ' ') + "<!-- \xe9 -->" + kDecl + "<P A=\"1\"/>\n", LoadFault::kNotUtf8,
       100005, 0xe9, 1},
      {std::string(70000, '\n') + kDecl + "<P A=\"1\"/>\n\x01\n", LoadFault::kStopped, 70033, 0x01,
       70003},
      // A character reference to no character, on the second line of a
      // start tag far into the file.
      {kDecl + records + "<P\n A=\"&#xD800;\"/>\n", LoadFault::kNoCharacter, start + 7, 0,
       lines + 2},
  };
  TempDir dir;
  for (const auto &c : cases) {
    dir.Write("in.xml", c.contents);
    int open_error = -1;
    LoadFault fault;
    mxml_node_t *tree = LoadTree((dir.path() + "/in.xml").c_str(), &open_error, nullptr, &fault);
    EXPECT_EQ(tree == nullptr, c.kind != LoadFault::kNone);
    EXPECT_EQ(fault.kind, c.kind);
    mxmlDelete(tree);
    if (c.kind == LoadFault::kNone) continue;
    EXPECT_EQ(fault.offset, c.offset);
    EXPECT_EQ(fault.byte, c.byte);
    EXPECT_EQ(fault.line, c.line);
  }
}

// A character reference to no character is found wherever the pieces the
// file is read in cut it, the first piece (4 KiB) ending at each of its
// bytes; one that is a character, cut so, is not taken for one.
TEST(XMLInputTest, ReferencesCutBetweenPiecesAreFound) {
  SetLoadComplaintCallback(Quiet);
  TempDir dir;
  const std::string path = dir.path() + "/in.xml";
  const std::string head = kDecl + "<list><P A=\"";
  for (const std::string reference : {"&#x110000;", "&#99999999999;", "&#xD7FF;"}) {
    for (size_t before = 1; before <= reference.size(); ++before) {
      SCOPED_TRACE(reference + " cut after " + std::to_string(before) + " bytes");
      dir.Write("in.xml",
                head + std::string(4096 - head.size() - before, ' ') + reference + "\"/></list>\n");
      int open_error = -1;
      LoadFault fault;
      mxml_node_t *tree = LoadTree(path.c_str(), &open_error, nullptr, &fault);
      bool character = reference == "&#xD7FF;";
      EXPECT_EQ(tree != nullptr, character);
      EXPECT_EQ(fault.kind, character ? LoadFault::kNone : LoadFault::kNoCharacter);
      if (!character) {
        EXPECT_EQ(fault.line, 2);
      }
      mxmlDelete(tree);
    }
  }
}

// Files of every shape Mini-XML meets: each reading gives the same
// elements and attributes in the same order, the same complaints and the
// same fault, or no tree for both.  Nodes without a parent are where the
// stream reading must keep what Mini-XML would otherwise delete.
TEST(XMLInputTest, StreamReadingSeesTheTree) {
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many += "<P A=\"" + std::to_string(i) + "\" B=\"v" + std::to_string(i % 7) + "\"/>\n";
  const std::string files[] = {
      kDecl +
          "<list>\n<P A=\"1\" B='x&gt;y'>text <Q/> more<P A=\"nested\"/></P>\n"
          "<!-- a comment --><P/><P A=\"\"/><![CDATA[ <P A=\"no\"/> ]]></list>\n",
      kDecl + "<list>" + many + "</list>\n",
      kDecl + "<list><P B=\"b\" A=\"a\"/><P C=\"c\"/><P A=\"a\" B=\"b\" C=\"c\"/></list>",
      // Lists of names shared again after others; values that just fit
      // two-byte offsets (65,535 bytes with their zero bytes), and a value
      // at offset 65,536.
      kDecl + "<list><P A=\"1\" B=\"2\"/><P B=\"3\" A=\"4\"/><P A=\"5\" B=\"\"/><P/>" +
          "<P B=\"6\" A=\"7\"/><Q A=\"8\" B=\"9\"/></list>",
      kDecl + "<list><P A=\"a\" B=\"" + std::string(65532, 'x') + "\"/><P A=\"a\" B=\"" +
          std::string(65532, 'y') + "\" C=\"\"/><P B=\"" + std::string(65535, 'z') +
          "\" A=\"a\"/><P A=\"" + std::string(200000, 'w') + "\" B=\"b\"/></list>",
      kDecl + "<?pi one?><!DOCTYPE list><list><?pi two?><P A=\"1\"/></list>",
      kDecl + "<list><P A=unquoted B=\"&#x41;&amp;\" \"C q\"=\"quoted name\"/></list>",
      kDecl + "<list><P A=\"1\" A=\"2\"/></list>",
      kDecl + "<list><P A/></list>",
      kDecl + "<list><P A=\"1\"></list>",
      kDecl + "<list><P A=\"1\"/>",
      kDecl + "<list><P A=\"1\"/></list><list/>",
      kDecl + "<list><P A=\"1\"/></list>\ntext after\n",
      kDecl + "<list><P A=\"1\"/></list><!-- after -->",
      kDecl + "<list><P A=\"1 < 2\"/></list>",
      kDecl + "<list><P A=\"&nosuch;\"/></list>",
      kDecl + "<list><P A=\"\x01\"/></list>",
      kDecl + "<list><P A=\"1\"/></list\x01",
      kDecl + "<list><P A=\"\xe9\"/></list>",
      kDecl + "<list><P A=\"\xc3",
      // A root element without a declaration, alone and with a second.
      "<list><P A=\"no declaration\"/></list>",
      "<P A=\"1\"/>",
      "<list/><P A=\"1\"/>",
      "<!-- c --><list><P A=\"1\"/></list>",
      // A processing instruction as the top node: without the space that
      // Mini-XML keeps a declaration for, and closed as an element.
      "<?xml?><list><P A=\"1\"/></list>",
      "<?top?><list><P A=\"1\"/></list></?top?><P A=\"2\"/>",
      "<?xml?></?xml?>",
      "<!DOCTYPE list><list><P A=\"1\"/></list>",
      "\n <!-- before the declaration -->\r\n" + kDecl + "<list><P A=\"1\"/></list>",
      "<!-- before --><!-- the declaration -->" + kDecl + "<list><P A=\"1\"/></list>",
      // A comment before the declaration that holds a control character
      // Mini-XML refuses is none: the file is read as it is.
      "<!-- \x01 -->" + kDecl + "<list><P A=\"1\"/></list>",
      "\n<!-- \x01 -->" + kDecl + "<list><P A=\"1\"/></list>",
      std::string("<!--<l?\t\0--><?xml -->A<\tP\0I", 27),
      // "<?xml" and a zero byte is no declaration.
      std::string("\n<?xml\0<list/>", 14),
      "\xEF\xBB\xBF" + kDecl + "<list><P A=\"bom\"/></list>",
      // Sequences of two, three and four bytes, and a byte order mark
      // inside a value and between elements, which Mini-XML drops.
      kDecl + "<list><P A=\"\xc3\xa9\xe6\x9d\xb1\xf0\x9d\x84\x9e\" B=\"x\xEF\xBB\xBFy\"/>" +
          "\xEF\xBB\xBF<P A=\"\xEF\xBB\xBF\"/></list>",
      std::string(100000, ' ') + "<!--" + std::string(100000, '-') + "-->" + kDecl +
          "<list><P A=\"1\"></list>",
      std::string(100000, ' ') + "<!--" + std::string(100000, '-') + "\x01-->" + kDecl +
          "<list><P A=\"1\"/></list>",
      std::string(100000, '\n') + "<list><P A=\"1\"/></list>",
      "\xEF\xBB\xBF" + std::string(100000, ' ') + "<!-- never closed",
      // Character references to no character, in a value, a text and a
      // name, and one that is a character, written in a comment.
      kDecl + "<list><P A=\"&#xD800;\"/><P A=\"&#x110000;\"/></list>",
      kDecl + "<list><P A=\"1\">&#99999999999;</P></list>",
      kDecl + "<list><P&#xDFFF; A=\"1\"/></list>",
      kDecl + "<list><!-- &#xD800; --><P A=\"&#x10FFFF;\"/></list>",
      std::string("\xFF\xFE<\0P\0 \0A\0=\0\"\0"
                  "1\0\"\0/\0>\0",
                  22),
      "text first",
      "",
  };
  TempDir dir;
  for (const std::string &contents : files) {
    dir.Write("in.xml", contents);
    std::string path = dir.path() + "/in.xml";
    EXPECT_EQ(DescribeStreamReading(path), DescribeTreeReading(path)) << contents;
    // The tree, through Mini-XML's SAX load, is its plain load's.
    std::string plain, ours;
    if (DescribePlainAndTreeLoads(path, &plain, &ours)) {
      EXPECT_EQ(ours, plain) << contents;
    }
  }
}

TEST(XMLInputTest, FileThatCannotBeOpened) {
  TempDir dir;
  int open_error = 0;
  ElementEnds ends;
  EXPECT_EQ(LoadTree((dir.path() + "/missing.xml").c_str(), &open_error, &ends), nullptr);
  EXPECT_EQ(open_error, ENOENT);
  DataElements data;
  EXPECT_FALSE(LoadDataElements((dir.path() + "/missing.xml").c_str(), &open_error, &data));
  EXPECT_EQ(open_error, ENOENT);
}

}  // namespace
