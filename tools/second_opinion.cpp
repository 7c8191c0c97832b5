// libxml2's reading of a document, for boxcheck's explanations.

#include "second_opinion.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace boxtools {

namespace {

struct Fault {
  int code = 0;
  long line = 0;
  std::string message;
  std::string name;  // str1: the element a tag fault names
  long name_line = 0;
};

// Keeps the first few errors libxml2 raises; prints nothing.
void KeepError(void *data, xmlErrorPtr error) {
  auto *faults = static_cast<std::vector<Fault> *>(data);
  if (faults->size() >= 16 || error == nullptr || error->level < XML_ERR_ERROR) return;
  faults->emplace_back();
  Fault *fault = &faults->back();
  fault->code = error->code;
  fault->line = error->line;
  fault->message = error->message != nullptr ? error->message : "";
  while (!fault->message.empty() && (fault->message.back() == '\n' || fault->message.back() == ' '))
    fault->message.pop_back();
  std::replace(fault->message.begin(), fault->message.end(), '\n', ' ');
  if (error->str1 != nullptr) fault->name = error->str1;
  fault->name_line = error->int1;
}

void KeepEntityName(void *, void *names, const xmlChar *name) {
  static_cast<std::vector<std::string> *>(names)->push_back(reinterpret_cast<const char *>(name));
}

// Whether code is a fault that a start tag, a name or a comment cut off
// at the end raises before its element's.
bool IsCutShort(int code) {
  return code == XML_ERR_ATTRIBUTE_NOT_STARTED || code == XML_ERR_ATTRIBUTE_NOT_FINISHED ||
         code == XML_ERR_ATTRIBUTE_WITHOUT_VALUE || code == XML_ERR_SPACE_REQUIRED ||
         code == XML_ERR_NAME_REQUIRED || code == XML_ERR_COMMENT_NOT_FINISHED;
}

// The number of the last line of bytes.
long LastLine(const std::string &bytes) {
  long lines = 1 + static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
  return !bytes.empty() && bytes.back() == '\n' ? lines - 1 : lines;
}

// Callbacks that take what the parser found and keep nothing.  Each
// stands where libxml2's own would build a node: a parser that finds none
// would read some things differently (it words a comment's fault with the
// comment's text only for a handler that takes comments).
void TakeStart(void *, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **,
               int, int, const xmlChar **) {}
void TakeEnd(void *, const xmlChar *, const xmlChar *, const xmlChar *) {}
void TakeStartSax1(void *, const xmlChar *, const xmlChar **) {}
void TakeEndSax1(void *, const xmlChar *) {}
void TakeText(void *, const xmlChar *, int) {}
void TakeComment(void *, const xmlChar *) {}
void TakeInstruction(void *, const xmlChar *, const xmlChar *) {}
void TakeReference(void *, const xmlChar *) {}

// Both readings ask the same of libxml2: no network, no limit on a large
// document (its depth, a value's or a text's length).  That also lifts
// libxml2's own bound on entity expansion, which BoundEntities puts back.
const int kReadOptions = XML_PARSE_NONET | XML_PARSE_HUGE;

// The bytes entity references may expand to in all, for a document of
// size bytes: ten times the document, as libxml2's own bound has it, and a
// mebibyte more for a small one.
size_t ExpansionBudget(size_t size) { return 10 * size + (size_t{1} << 20); }

// What a reading's entity references have expanded to so far; the
// parser's _private points to it.
struct Expansion {
  xmlParserCtxtPtr context = nullptr;  // the document's
  size_t budget = 0;
  size_t used = 0;
  bool over = false;
  long line = 0;
};

// libxml2's own lookup of an entity, each reference's content counted:
// entities that refer to one another ten deep expand ten thousand
// million-fold, where XML_PARSE_HUGE sets no bound.  Past the budget the
// reading stops, as libxml2's bound stops it.  An entity's content is read
// by a parser of its own (data), which shares the document parser's
// _private; one that is stopped still reads the entities it is given,
// looking them up itself when this gives none, so past the budget each
// lookup gives a predefined entity, whose one character ends the descent.
xmlEntityPtr CountEntity(void *data, const xmlChar *name) {
  auto *context = static_cast<xmlParserCtxtPtr>(data);
  auto *expansion = static_cast<Expansion *>(context->_private);
  if (expansion != nullptr && expansion->over) return xmlGetPredefinedEntity(BAD_CAST "amp");
  xmlEntityPtr entity = xmlSAX2GetEntity(data, name);
  if (entity == nullptr || expansion == nullptr) return entity;
  // A reference in content costs libxml2 a parser of its own besides.
  expansion->used += static_cast<size_t>(entity->length > 0 ? entity->length : 0) + 64;
  if (expansion->used <= expansion->budget) return entity;
  expansion->over = true;
  expansion->line = xmlSAX2GetLineNumber(expansion->context);
  xmlStopParser(context);
  if (context != expansion->context) xmlStopParser(expansion->context);
  return xmlGetPredefinedEntity(BAD_CAST "amp");
}

// Sets a parser up to count its entities' expansion into expansion.
void BoundEntities(xmlParserCtxtPtr context, Expansion *expansion, size_t size) {
  expansion->context = context;
  expansion->budget = ExpansionBudget(size);
  context->_private = expansion;
  context->sax->getEntity = CountEntity;
}

// The rule a reading stopped by its budget broke, in libxml2's manner.
const char kOverBudget[] =
    "Detected an entity reference loop or expansion past ten times the document";

// One reading of bytes by libxml2, its entities' expansion bounded: the
// faults it raised and the document it gave, both kept until it goes.
class BoundedReading {
 public:
  // setup, when given, sets the parser's callbacks before it reads.
  explicit BoundedReading(const std::string &bytes, void (*setup)(xmlSAXHandler *) = nullptr) {
    // Per thread: libxml2 keeps its error handler in thread-local state.
    xmlSetStructuredErrorFunc(&faults_, KeepError);
    context_ = xmlNewParserCtxt();
    if (context_ == nullptr) return;
    BoundEntities(context_, &expansion_, bytes.size());
    if (setup != nullptr) setup(context_->sax);
    doc_ = xmlCtxtReadMemory(context_, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                             nullptr, kReadOptions);
  }
  BoundedReading(const BoundedReading &) = delete;
  BoundedReading &operator=(const BoundedReading &) = delete;
  ~BoundedReading() {
    xmlFreeDoc(doc_);
    xmlFreeParserCtxt(context_);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
  }

  // Sets well_formed, and the first fault's line and rule where there is
  // one; true where the faults are libxml2's own (not the budget's).
  template <class Verdict>
  bool Judge(Verdict *verdict) const {
    verdict->well_formed = context_ != nullptr && doc_ != nullptr && context_->wellFormed != 0;
    if (expansion_.over) {
      verdict->well_formed = false;
      verdict->line = expansion_.line;
      verdict->rule = kOverBudget;
      return false;
    }
    if (!verdict->well_formed) {
      verdict->line = faults_.empty() ? 0 : faults_[0].line;
      verdict->rule = faults_.empty() ? "not read" : faults_[0].message;
    }
    return true;
  }

  xmlDocPtr doc() const { return doc_; }
  const std::vector<Fault> &faults() const { return faults_; }

 private:
  std::vector<Fault> faults_;
  Expansion expansion_;
  xmlParserCtxtPtr context_ = nullptr;
  xmlDocPtr doc_ = nullptr;
};

// The reading JudgeWellFormed does: AskLibxml2's without the callbacks that
// build the content's nodes.  The document node and its DOCTYPE, which
// entity references are resolved against, stay.
void KeepNoContent(xmlSAXHandler *sax) {
  sax->startElementNs = TakeStart;
  sax->endElementNs = TakeEnd;
  sax->startElement = TakeStartSax1;
  sax->endElement = TakeEndSax1;
  // One function for both, as libxml2's own handler has it: the parser
  // tells blanks from text only where they differ.
  sax->characters = TakeText;
  sax->ignorableWhitespace = TakeText;
  sax->cdataBlock = TakeText;
  sax->comment = TakeComment;
  sax->processingInstruction = TakeInstruction;
  sax->reference = TakeReference;
}

}  // namespace

XmlOpinion AskLibxml2(const std::string &bytes) {
  XmlOpinion opinion;
  if (bytes.size() > INT_MAX) return opinion;
  BoundedReading reading(bytes);
  const std::vector<Fault> &faults = reading.faults();
  if (reading.Judge(&opinion) && !opinion.well_formed) {
    // A document cut off: its faults begin on its last line, with those an
    // attribute, a name or a comment cut short raises, and then a start
    // tag's not ending or an element's content's.
    if (!faults.empty() && faults[0].line >= LastLine(bytes))
      for (const Fault &fault : faults) {
        if (IsCutShort(fault.code)) continue;
        bool open = fault.code == XML_ERR_TAG_NOT_FINISHED ||
                    (fault.code == XML_ERR_GT_REQUIRED && !fault.name.empty());
        if (!open) break;
        opinion.open_element = fault.name;
        opinion.open_line = fault.name_line;
        opinion.in_start_tag = fault.code == XML_ERR_GT_REQUIRED;
        break;
      }
  }
  xmlDocPtr doc = reading.doc();
  if (doc != nullptr && doc->intSubset != nullptr && doc->intSubset->entities != nullptr)
    xmlHashScan(static_cast<xmlHashTablePtr>(doc->intSubset->entities), KeepEntityName,
                &opinion.entities);
  std::sort(opinion.entities.begin(), opinion.entities.end());
  return opinion;
}

void PrepareLibxml2() { xmlInitParser(); }

XmlVerdict JudgeWellFormed(const std::string &bytes) {
  XmlVerdict verdict;
  if (bytes.size() > INT_MAX) return verdict;
  BoundedReading reading(bytes, KeepNoContent);
  reading.Judge(&verdict);
  return verdict;
}

std::vector<Remark> RemarkOnReading(const std::string &bytes, bool read,
                                    const XmlVerdict &verdict) {
  std::vector<Remark> remarks;
  // A file Mini-XML refused is explained from the whole reading; of one it
  // read, only whether XML would take it is said.
  XmlOpinion opinion;
  if (read) {
    opinion.well_formed = verdict.well_formed;
    opinion.line = verdict.line;
    opinion.rule = verdict.rule;
  } else {
    opinion = AskLibxml2(bytes);
  }
  if (read && !opinion.well_formed)
    remarks.push_back({true, opinion.line,
                       "not well-formed XML (" + opinion.rule +
                           "), which Mini-XML reads all the same: another XML reader "
                           "would refuse the file"});
  if (!read && opinion.well_formed) {
    std::string text = "the file is well-formed XML, which Mini-XML does not read";
    if (!opinion.entities.empty()) {
      text += ": its DOCTYPE declares the entit";
      text += opinion.entities.size() == 1 ? "y " : "ies ";
      for (size_t i = 0; i < opinion.entities.size(); ++i)
        text += (i == 0 ? "" : ", ") + opinion.entities[i];
      text +=
          ", and Mini-XML knows only the five predefined ones and character references; "
          "write the values out in the data";
    }
    remarks.push_back({false, 0, text});
  }
  if (!read && opinion.rule == kOverBudget)
    remarks.push_back({false, opinion.line,
                       "its entity references expand past ten times the file's size, as an "
                       "entity bomb's do: the second reading stopped there"});
  if (!read && !opinion.open_element.empty())
    remarks.push_back({false, LastLine(bytes),
                       std::string("the file ends inside ") +
                           (opinion.in_start_tag ? "the start tag of " : "element ") +
                           opinion.open_element + ", opened on line " +
                           std::to_string(opinion.open_line) + ": it looks cut short"});
  // U+FEFF after the start: Mini-XML drops it wherever it stands, so a
  // value that holds one is stored without it.
  static const char kMark[] = "\xEF\xBB\xBF";
  long marks = 0;
  size_t first = 0;
  for (size_t at = bytes.find(kMark, 1); at != std::string::npos; at = bytes.find(kMark, at + 3))
    if (marks++ == 0) first = at;
  if (read && marks > 0) {
    long line = 1 + static_cast<long>(std::count(bytes.begin(), bytes.begin() + first, '\n'));
    remarks.push_back({true, line,
                       "U+FEFF (a byte order mark) inside the file, " + std::to_string(marks) +
                           (marks == 1 ? " time" : " times") +
                           ": Mini-XML drops it, so a value holding it is stored without it"});
  }
  return remarks;
}

}  // namespace boxtools
