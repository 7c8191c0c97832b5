// A second reading of an XML file, by libxml2, to explain what Mini-XML's
// reading does: where a file is not well-formed and by which rule, which
// element a file that ends early leaves open, which entities a DOCTYPE
// declares.  It never decides what an import takes: that stays Mini-XML's.

#ifndef TOOLS_SECOND_OPINION_H_
#define TOOLS_SECOND_OPINION_H_

#include <string>
#include <vector>

namespace boxtools {

struct XmlOpinion {
  bool well_formed = true;
  long line = 0;     // of the first fault, from 1
  std::string rule;  // libxml2's words for it, without a line break
  // The element whose content or start tag the file ends in, and the line
  // its start tag begins on; empty when the file does not end early.
  std::string open_element;
  long open_line = 0;
  bool in_start_tag = false;          // the file ends before that start tag's '>'
  std::vector<std::string> entities;  // those the DOCTYPE declares
};

// libxml2's reading of bytes (an XML document) in memory, with no network
// and no external file read.  A document too large for it is taken as
// well-formed.
XmlOpinion AskLibxml2(const std::string &bytes);

// Whether a document is well-formed, and if not its first fault, as
// AskLibxml2 says them.
struct XmlVerdict {
  bool well_formed = true;
  long line = 0;
  std::string rule;
};

// libxml2's reading of bytes as AskLibxml2 reads them, but keeping no tree
// of the document's content (the DOCTYPE is still read, for the entities
// it declares): a fraction of the time and memory.  Safe to run on a
// thread of its own beside Mini-XML's reading, once PrepareLibxml2 has
// run.
XmlVerdict JudgeWellFormed(const std::string &bytes);

// Sets libxml2 up; call it before JudgeWellFormed runs on a second thread.
void PrepareLibxml2();

// One thing the second reading says of a file: a warning (where XML and
// Mini-XML part in a file the import reads) or a note (why Mini-XML
// refused a file, or where the file ended).
struct Remark {
  bool warning;
  long line;  // 0 for the file as a whole
  std::string text;
};

// What to say of bytes, which Mini-XML read into a tree (read) or refused;
// verdict is JudgeWellFormed's of bytes.
std::vector<Remark> RemarkOnReading(const std::string &bytes, bool read, const XmlVerdict &verdict);

}  // namespace boxtools

#endif  // TOOLS_SECOND_OPINION_H_
