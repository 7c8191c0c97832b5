// Loading the converter's XML input through Mini-XML's SAX load: every
// node checked for what the file's bytes alone do not show, then kept as a
// tree or copied into the data file's list of elements.

#include "xml_input.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "utf8.h"
#include "xml_bytes.h"
#include "xml_load.h"

namespace {

// Keeps every node, as a load without SAX does, and notes where each
// element's start tag ended.  Mini-XML releases a node after its event,
// an element when it closes; one without a parent is retained as
// CopyElement retains it.
void KeepNode(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  if (node == nullptr) return;
  if (mxmlGetParent(node) == nullptr) {
    if (event != MXML_SAX_DATA) mxmlRetain(node);
  } else if (event != MXML_SAX_ELEMENT_CLOSE) {
    mxmlRetain(node);
  }
  Load *load = static_cast<Load *>(data);
  if (event == MXML_SAX_ELEMENT_OPEN && load->ends != nullptr)
    (*load->ends)[node] = StreamOffset(*load);
}

// Whether text is UTF-8.  Mini-XML makes a code point no character has
// (a surrogate, or past U+10FFFF) into bytes from 0xED up, which UTF-8
// text holds seldom: only a text that holds one is checked whole.
bool IsUtf8Text(const char *text) {
  if (text == nullptr) return true;
  const unsigned char *byte = reinterpret_cast<const unsigned char *>(text);
  while (*byte != 0 && *byte < 0xED) ++byte;
  if (*byte == 0) return true;
  Utf8Scan scan;
  ScanUtf8(&scan, text, std::strlen(text));
  EndUtf8Scan(&scan);
  return scan.invalid < 0;
}

// Whether what Mini-XML delivers with node at event (an element's name and
// attributes, a text) is UTF-8.
bool DeliversUtf8(mxml_node_t *node, mxml_sax_event_t event) {
  if (event == MXML_SAX_ELEMENT_OPEN) {
    if (!IsUtf8Text(mxmlGetElement(node))) return false;
    for (int i = 0, count = mxmlElementGetAttrCount(node); i < count; ++i) {
      const char *name = nullptr;
      const char *value = mxmlElementGetAttrByIndex(node, i, &name);
      if (!IsUtf8Text(name) || !IsUtf8Text(value)) return false;
    }
  } else if (event == MXML_SAX_DATA) {
    if (mxmlGetType(node) == MXML_TEXT) return IsUtf8Text(mxmlGetText(node, nullptr));
    if (mxmlGetType(node) == MXML_OPAQUE) return IsUtf8Text(mxmlGetOpaque(node));
  }
  return true;
}

// Notes a character reference to no character among the bytes of the node
// Mini-XML delivers now, which lie between where its read stood at the
// last node and where it stands now: looked for among the last bytes read
// (those that lie there), else, when what the node holds is not UTF-8 (the
// file's bytes are, so a reference made it), where the read stands.
void NoteNoCharacter(Load *load, mxml_node_t *node, mxml_sax_event_t event) {
  const Reader &reader = load->reader;
  LoadFault fault;
  long long now = StreamOffset(*load);
  fault.kind = LoadFault::kNoCharacter;
  fault.offset = now;
  fault.line = 0;
  long long begin = std::max(load->checked, reader.piece_offset);
  long long end = std::min(now, reader.piece_offset + static_cast<long long>(reader.piece_size));
  for (long long at = begin; at + 1 < end; ++at) {
    const char *text = reader.piece + (at - reader.piece_offset);
    size_t length = 0;
    bool cut = false;
    if (text[0] == '&' && text[1] == '#' &&
        NamesNoCharacter(text, static_cast<size_t>(end - at), &length, &cut)) {
      fault.offset = at;
      fault.text.assign(text, std::min<size_t>(length, 24));
      fault.line = reader.piece_line +
                   CountLines(reader.piece, static_cast<size_t>(at - reader.piece_offset));
      load->reference = fault;
      return;
    }
  }
  if (DeliversUtf8(node, event)) return;
  if (now >= reader.piece_offset && now <= end)
    fault.line = reader.piece_line +
                 CountLines(reader.piece, static_cast<size_t>(now - reader.piece_offset));
  load->reference = fault;
}

// Every node of a load passes here first: a character reference to no
// character in an element's start tag or a text, where Mini-XML reads
// references (not in a comment, say), is noted; then the load's own
// callback has the node.  Only once such a reference may have been read
// (Mini-XML reads a node's bytes before it delivers the node), or in
// UTF-16, is a node looked at.
void CheckNode(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  Load *load = static_cast<Load *>(data);
  if (node != nullptr && load->reference.kind == LoadFault::kNone) {
    if ((load->reader.no_character || !load->reader.check_utf8) &&
        (event == MXML_SAX_ELEMENT_OPEN || event == MXML_SAX_DATA))
      NoteNoCharacter(load, node, event);
    load->checked = StreamOffset(*load);
  }
  load->sax(node, event, data);
}

// What kept the load from reading the whole file as UTF-8, if anything.
LoadFault FindFault(const Load &load, bool has_tree) {
  const Reader &reader = load.reader;
  FILE *stream = load.stream;
  LoadFault fault;
  long long invalid = reader.check_utf8 ? reader.utf8.invalid : -1;
  // A load that yields no tree is refused already, whatever stopped it.
  if (has_tree && reader.error != 0) {
    fault.kind = LoadFault::kReadError;
    fault.offset = reader.next;
    fault.error = reader.error;
  } else if (has_tree && !std::feof(stream)) {
    // Mini-XML read the byte it stopped at, the last one it took.
    long long stop = std::ftell(stream) - 1;
    fault.kind = LoadFault::kStopped;
    fault.offset = stop;
    if (stop >= reader.piece_offset &&
        stop < reader.piece_offset + static_cast<long long>(reader.piece_size)) {
      size_t within = static_cast<size_t>(stop - reader.piece_offset);
      fault.byte = static_cast<unsigned char>(reader.piece[within]);
      fault.line = reader.piece_line + CountLines(reader.piece, within);
    }
  }
  if (invalid >= 0 && (fault.kind == LoadFault::kNone || invalid <= fault.offset)) {
    fault = LoadFault();
    fault.kind = LoadFault::kNotUtf8;
    fault.offset = invalid;
    fault.byte = reader.utf8.invalid_byte;
    fault.line = reader.utf8_line;
  }
  if (load.reference.kind != LoadFault::kNone &&
      (fault.kind == LoadFault::kNone || load.reference.offset < fault.offset))
    fault = load.reference;
  return fault;
}

// The load under way, for FindLoadOffset.
const Load *Loading = nullptr;

// Where Mini-XML's complaints go (null: standard error, as Mini-XML writes
// them), and how many lines came before where the read under way began.
mxml_error_cb_t ComplaintCallback = nullptr;
long ComplaintLineShift = 0;

// Hands a complaint on with the line it names counted in the file, not
// from where Mini-XML's read began.
void PassComplaint(const char *message) {
  std::string text = message;
  const std::string kOnLine = " on line ";
  size_t at = text.rfind(kOnLine);
  if (ComplaintLineShift > 0 && at != std::string::npos) {
    at += kOnLine.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end > at && end - at < 10)
      text.replace(at, end - at,
                   std::to_string(std::stol(text.substr(at, end - at)) + ComplaintLineShift));
  }
  if (ComplaintCallback != nullptr)
    ComplaintCallback(text.c_str());
  else
    std::fprintf(stderr, "mxml: %s\n", text.c_str());
}

}  // namespace

void SetLoadComplaintCallback(mxml_error_cb_t callback) {
  ComplaintCallback = callback;
  mxmlSetErrorCallback(callback);
}

long FindLoadOffset() { return Loading != nullptr ? StreamOffset(*Loading) : -1; }

namespace {

// How LoadFile reads a file.
enum class Reading {
  kChecked,  // through the stream that checks each piece as Mini-XML reads it
  kDirect,   // by Mini-XML from the descriptor, when a pass over the file
             // first finds it plain text (IsPlainText), else checked
};

// Reads the file at path through Mini-XML's SAX load, each node checked
// and then handed to sax (to KeepNode, which builds the tree a plain load
// does, without sax), with load as its data.  Returns what Mini-XML
// returned, or null for a file refused for its bytes.  *redo is set when a
// direct reading ended before the file's end, which a plain text file
// never makes it do: the file is then to be read again, checked.
mxml_node_t *LoadFile(const char *path, int *open_error, LoadFault *fault, mxml_sax_cb_t sax,
                      Load *load, Reading reading, bool *redo) {
  *redo = false;
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) {
    *open_error = errno;
    return nullptr;
  }
  *open_error = 0;
  Reader &reader = load->reader;
  reader.fd = fileno(file);
  FindStart(&reader);
  long long size = 0;
  if (reading == Reading::kDirect && reader.check_utf8 && reader.error == 0 &&
      IsPlainText(reader.fd, &size) &&
      lseek(reader.fd, static_cast<off_t>(reader.next), SEEK_SET) == reader.next) {
    // Mini-XML reads the file's own bytes from its start (or from the
    // declaration) in pieces of its own, with no stream between; there is
    // no node to check, and its complaints name the file's lines.
    ComplaintLineShift = reader.lines - 1;
    mxmlSetErrorCallback(PassComplaint);
    mxml_node_t *tree =
        mxmlSAXLoadFd(nullptr, reader.fd, MXML_NO_CALLBACK, sax != nullptr ? sax : KeepNode, load);
    mxmlSetErrorCallback(ComplaintCallback);
    ComplaintLineShift = 0;
    *redo = tree != nullptr && lseek(reader.fd, 0, SEEK_CUR) != static_cast<off_t>(size);
    std::fclose(file);
    if (*redo) {
      mxmlDelete(tree);
      tree = nullptr;
    }
    if (fault != nullptr) *fault = LoadFault();
    return tree;
  }
  cookie_io_functions_t functions = {ReadPiece, nullptr, SeekPiece, nullptr};
  FILE *stream = fopencookie(&reader, "r", functions);
  mxml_node_t *tree = nullptr;
  LoadFault found;
  if (stream != nullptr) {
    // The stream is this function's alone: no lock around each getc.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    load->stream = stream;
    load->sax = sax != nullptr ? sax : KeepNode;
    Loading = load;
    ComplaintLineShift = reader.lines - 1;
    mxmlSetErrorCallback(PassComplaint);
    tree = mxmlSAXLoadFile(nullptr, stream, MXML_NO_CALLBACK, CheckNode, load);
    mxmlSetErrorCallback(ComplaintCallback);
    ComplaintLineShift = 0;
    if (std::feof(stream) && reader.check_utf8 && reader.utf8.invalid < 0) {
      EndUtf8Scan(&reader.utf8);
      reader.utf8_line = reader.lines;  // a cut sequence holds no line feed
    }
    Loading = nullptr;
    found = FindFault(*load, tree != nullptr);
    std::fclose(stream);
    load->stream = nullptr;
  }
  std::fclose(file);
  if (found.kind != LoadFault::kNone) {
    mxmlDelete(tree);
    tree = nullptr;
  }
  if (fault != nullptr) *fault = found;
  return tree;
}

}  // namespace

mxml_node_t *LoadTree(const char *path, int *open_error, ElementEnds *ends, LoadFault *fault) {
  Load load;
  load.ends = ends;
  bool redo = false;
  mxml_node_t *tree = LoadFile(path, open_error, fault, ends != nullptr ? KeepNode : nullptr, &load,
                               Reading::kChecked, &redo);
  if (tree == nullptr && ends != nullptr) ends->clear();
  return tree;
}

bool LoadDataElements(const char *path, int *open_error, DataElements *data, LoadFault *fault,
                      DataElementNotes *notes) {
  FreeDataElements(data);
  if (notes != nullptr) *notes = DataElementNotes();
  mxml_node_t *top = nullptr;
  bool redo = false;
  // A check's notes need where Mini-XML's read stands at each start tag,
  // which the checked stream alone tells: a check reads checked.
  if (notes == nullptr) {
    Load load;
    load.data = data;
    top = LoadFile(path, open_error, fault, CopyElement, &load, Reading::kDirect, &redo);
  }
  if (redo || notes != nullptr) {
    FreeDataElements(data);
    Load load;
    load.data = data;
    load.notes = notes;
    top = LoadFile(path, open_error, fault, CopyElement, &load, Reading::kChecked, &redo);
  }
  data->name_lists.clear();
  data->name_lists.rehash(0);
  data->recent_list = nullptr;
  data->recent_list_size = 0;
  data->list.clear();
  data->list.shrink_to_fit();
  data->value_sizes.clear();
  data->value_sizes.shrink_to_fit();
  data->values.clear();
  data->values.shrink_to_fit();
  if (notes != nullptr) {
    notes->open.clear();
    notes->open.shrink_to_fit();
  }
  if (top == nullptr) {
    FreeDataElements(data);
    if (notes != nullptr) *notes = DataElementNotes();
    return false;
  }
  mxmlDelete(top);
  return true;
}
