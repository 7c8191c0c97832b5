// The converter's loads: noting where each element's start tag ends must
// not change the tree, nor which files yield one.

#include "xml_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "process.h"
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
  mxmlSetErrorCallback(Quiet);
  const std::string files[] = {
      kDecl +
          "<list>\n  <P A=\"1\"\n     B='x&gt;y'>text <Q/> more</P>\n"
          "  <!-- a comment --><P A=\"a&lt;b\"/>\n<![CDATA[ raw ]]></list>\n",
      kDecl + "<map><g><h><Q A=\"NAME\"/></h></g><P A=\"TELE\"/></map>",
      "<list><P A=\"no declaration\"/></list>",
      kDecl + "<!DOCTYPE list>\r\n<list>\r\n<P A=\"crlf\"/>\r\n</list>\r\n",
      kDecl + "<list><P A=\"1\"></list>",
      kDecl + "<list><P A=\"1\" A=\"2\"/></list>",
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

TEST(XMLInputTest, FileThatCannotBeOpened) {
  TempDir dir;
  int open_error = 0;
  ElementEnds ends;
  EXPECT_EQ(LoadTree((dir.path() + "/missing.xml").c_str(), &open_error, &ends), nullptr);
  EXPECT_EQ(open_error, ENOENT);
}

}  // namespace
