#include "xml_input.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utf8.h"

namespace {

// The stream Mini-XML reads: the file's bytes as read(2) gives them,
// checked as UTF-8 on the way, each piece once.  Mini-XML reads with getc,
// so its stream's buffer holds the last piece handed over while it reads
// it, and where it stopped can be looked up there.
struct Reader {
  int fd = -1;
  std::string head;      // the bytes read ahead to find the declaration
  size_t head_used = 0;  // how many of them have been handed over or skipped
  long long next = 0;    // the file offset of the next byte to hand over
  bool check_utf8 = true;
  Utf8Scan utf8;
  long lines = 1;  // the line of the byte at next
  long utf8_line = 0;
  const char *piece = nullptr;  // the last piece handed over, and where it began
  size_t piece_size = 0;
  long long piece_offset = 0;
  long piece_line = 1;
  int error = 0;
};

// The line feeds among size bytes at bytes.
long CountLines(const char *bytes, size_t size) {
  long lines = 0;
  for (const char *end = bytes + size;
       (bytes = static_cast<const char *>(
            std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)))) != nullptr;
       ++bytes)
    ++lines;
  return lines;
}

ssize_t ReadFile(int fd, char *buffer, size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Checks size bytes at bytes, the next of the file, and counts their lines.
void TakeBytes(Reader *reader, const char *bytes, size_t size) {
  if (reader->check_utf8 && reader->utf8.invalid < 0) {
    long long start = reader->utf8.offset;
    ScanUtf8(&reader->utf8, bytes, size);
    if (reader->utf8.invalid >= 0) {
      long long within = reader->utf8.invalid - start;
      // A sequence begun in the piece before holds no line feed.
      reader->utf8_line =
          reader->lines + (within > 0 ? CountLines(bytes, static_cast<size_t>(within)) : 0);
    }
  }
  reader->lines += CountLines(bytes, size);
}

ssize_t ReadPiece(void *cookie, char *buffer, size_t size) {
  Reader *reader = static_cast<Reader *>(cookie);
  ssize_t n;
  if (reader->head_used < reader->head.size()) {
    n = static_cast<ssize_t>(std::min(size, reader->head.size() - reader->head_used));
    std::memcpy(buffer, reader->head.data() + reader->head_used, static_cast<size_t>(n));
    reader->head_used += static_cast<size_t>(n);
  } else {
    n = ReadFile(reader->fd, buffer, size);
    if (n < 0) {
      reader->error = errno;
      return -1;
    }
  }
  reader->piece = buffer;
  reader->piece_size = static_cast<size_t>(n);
  reader->piece_offset = reader->next;
  reader->piece_line = reader->lines;
  TakeBytes(reader, buffer, static_cast<size_t>(n));
  reader->next += n;
  return n;
}

// Only where the stream stands is asked for (ftell): the offset in the file.
int SeekPiece(void *cookie, off64_t *offset, int whence) {
  Reader *reader = static_cast<Reader *>(cookie);
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = reader->next;
  return 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads ahead until head holds more than at bytes; false at the end of the
// file or on an error.
bool ReadAhead(Reader *reader, size_t at) {
  while (reader->head.size() <= at) {
    char buffer[4096];
    ssize_t n = ReadFile(reader->fd, buffer, sizeof buffer);
    if (n < 0) reader->error = errno;
    if (n <= 0) return false;
    reader->head.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Where Mini-XML's read is to begin: at an XML declaration that only
// whitespace and comments come before (after a UTF-8 byte order mark),
// else at the file's first byte.  Whatever comes before the declaration is
// checked as the rest is.
void FindStart(Reader *reader) {
  std::string &head = reader->head;
  size_t at = 0;
  ReadAhead(reader, 2);
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  if (head.compare(0, 2, "\xFE\xFF") == 0 || head.compare(0, 2, "\xFF\xFE") == 0) {
    reader->check_utf8 = false;  // UTF-16, which Mini-XML reads on its own
    return;
  }
  for (;;) {
    while (ReadAhead(reader, at) && IsXmlSpace(head[at])) ++at;
    ReadAhead(reader, at + 5);
    if (head.compare(at, 4, "<!--") != 0) break;
    size_t end = head.find("-->", at + 4);
    while (end == std::string::npos && ReadAhead(reader, head.size()))
      end = head.find("-->", head.size() > 4096 + 2 ? head.size() - 4096 - 2 : at + 4);
    if (end == std::string::npos) return;  // a comment never closed: as it is
    at = end + 3;
  }
  bool declaration = head.compare(at, 5, "<?xml") == 0 && at + 5 < head.size() &&
                     (IsXmlSpace(head[at + 5]) || head[at + 5] == '?');
  if (!declaration || at == 0 || (at == 3 && head[0] == '\xEF')) return;
  TakeBytes(reader, head.data(), at);
  reader->head_used = at;
  reader->next = static_cast<long long>(at);
}

// One load: the reader of the file's bytes, the stream Mini-XML reads them
// from, and what the SAX callbacks fill in.
struct Load {
  Reader reader;
  FILE *stream = nullptr;
  ElementEnds *ends = nullptr;
  DataElements *data = nullptr;
  DataElementNotes *notes = nullptr;
};

// The file offset Mini-XML's read stands at: the bytes handed over, less
// those still unread in the stream's buffer.
long StreamOffset(const Load &load) {
  return static_cast<long>(load.reader.next -
                           (load.stream->_IO_read_end - load.stream->_IO_read_ptr));
}

// Keeps every node, as a load without SAX does, and notes where each
// element's start tag ended.
void KeepNode(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  if (event == MXML_SAX_ELEMENT_CLOSE) return;
  mxmlRetain(node);
  if (event == MXML_SAX_ELEMENT_OPEN) {
    Load *load = static_cast<Load *>(data);
    (*load->ends)[node] = StreamOffset(*load);
  }
}

// size bytes of the arena, aligned for a DataAttribute.
char *AllocateData(DataElements *data, size_t size) {
  const size_t kChunk = 256 * 1024;
  size = (size + alignof(DataAttribute) - 1) & ~(alignof(DataAttribute) - 1);
  if (data->chunks.empty() || data->chunk_size - data->chunk_used < size) {
    size_t chunk_size = std::max(kChunk, size);
    data->chunks.emplace_back(new char[chunk_size]);
    data->chunk_size = chunk_size;
    data->chunk_used = 0;
  }
  char *bytes = data->chunks.back().get() + data->chunk_used;
  data->chunk_used += size;
  return bytes;
}

// The number of name, stored once.
uint32_t InternName(DataElements *data, const char *name) {
  std::string_view view(name);
  auto found = data->name_numbers.find(view);
  if (found != data->name_numbers.end()) return found->second;
  char *copy = AllocateData(data, view.size() + 1);
  std::memcpy(copy, name, view.size() + 1);
  uint32_t number = static_cast<uint32_t>(data->names.size());
  data->names.push_back(copy);
  data->name_numbers.emplace(std::string_view(copy, view.size()), number);
  return number;
}

// The number of the name of attribute i: records mostly list the
// attributes of the record before them, in the same order.
uint32_t InternAttributeName(DataElements *data, size_t i, const char *name) {
  if (i < data->recent_names.size() && std::strcmp(data->names[data->recent_names[i]], name) == 0)
    return data->recent_names[i];
  uint32_t number = InternName(data, name);
  if (i >= data->recent_names.size()) data->recent_names.resize(i + 1);
  data->recent_names[i] = number;
  return number;
}

// Notes the element just copied: where its start tag ended, its parent.
// The open elements are kept in a stack of their own, each with its index.
void NoteElement(mxml_node_t *node, Load *load) {
  DataElementNotes *notes = load->notes;
  auto index = static_cast<uint32_t>(load->data->elements.size() - 1);
  uint32_t parent = DataElementNotes::kNoParent;
  if (!notes->open.empty() && notes->open.back().first == mxmlGetParent(node))
    parent = notes->open.back().second;
  notes->ends.push_back(StreamOffset(*load));
  notes->parents.push_back(parent);
  notes->texts.push_back(false);
  notes->open.emplace_back(node, index);
}

// Notes an element's end, and text (a word, or a CDATA section) in the
// element that holds it.
void NoteContent(mxml_node_t *node, mxml_sax_event_t event, Load *load) {
  auto &open = load->notes->open;
  if (open.empty()) return;
  if (event == MXML_SAX_ELEMENT_CLOSE) {
    if (open.back().first == node) open.pop_back();
    return;
  }
  bool text = event == MXML_SAX_CDATA;
  if (event == MXML_SAX_DATA && mxmlGetType(node) == MXML_TEXT) {
    const char *word = mxmlGetText(node, nullptr);
    text = word != nullptr && *word != '\0';
  }
  if (text && open.back().first == mxmlGetParent(node))
    load->notes->texts[open.back().second] = true;
}

// Copies each element below the top node into the list as its start tag
// is read; Mini-XML then deletes the node when its parent closes.  A node
// without a parent is retained at every event, as a tree load keeps it:
// Mini-XML reads its top-level nodes after the callback returns (for the
// top node it returns, and to refuse a second root).  Text without a
// parent (after a root element without a declaration has closed) is the
// exception: it never becomes the top node, and a tree load loses it.
void CopyElement(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  if (node == nullptr) return;
  if (mxmlGetParent(node) == nullptr) {
    if (event != MXML_SAX_DATA) mxmlRetain(node);
    return;
  }
  Load *load = static_cast<Load *>(data);
  if (load->notes != nullptr && event != MXML_SAX_ELEMENT_OPEN)
    return NoteContent(node, event, load);
  if (event != MXML_SAX_ELEMENT_OPEN) return;
  DataElements *file = load->data;
  DataElement element;
  element.name = file->names[InternName(file, mxmlGetElement(node))];
  element.file = file;
  element.attribute_count = mxmlElementGetAttrCount(node);
  size_t count = static_cast<size_t>(element.attribute_count);
  size_t values = 0;
  // One pass over the node's attributes: each is looked up, measured and
  // its name interned once, then the values are copied after their list.
  file->value_sizes.resize(count);
  file->values.resize(count);
  file->attribute_names.resize(count);
  DataAttribute *names = file->attribute_names.data();
  for (size_t i = 0; i < count; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(node, static_cast<int>(i), &name);
    if (value == nullptr) value = "";
    file->values[i] = value;
    file->value_sizes[i] = std::strlen(value) + 1;
    names[i].name = InternAttributeName(file, i, name != nullptr ? name : "");
    names[i].value = static_cast<uint32_t>(values);
    values += file->value_sizes[i];
  }
  DataAttribute *attributes =
      reinterpret_cast<DataAttribute *>(AllocateData(file, count * sizeof(DataAttribute) + values));
  char *bytes = reinterpret_cast<char *>(attributes + count);
  if (count > 0) std::memcpy(attributes, names, count * sizeof(DataAttribute));
  for (size_t i = 0; i < count; ++i)
    std::memcpy(bytes + names[i].value, file->values[i], file->value_sizes[i]);
  element.attributes = attributes;
  element.value_bytes = static_cast<uint32_t>(values);
  file->elements.push_back(element);
  if (load->notes != nullptr) NoteElement(node, load);
}

// What kept the load from reading the whole file as UTF-8, if anything.
LoadFault FindFault(const Reader &reader, FILE *stream, bool has_tree) {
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
  return fault;
}

// The load under way, for FindLoadOffset.
const Load *Loading = nullptr;

}  // namespace

long FindLoadOffset() { return Loading != nullptr ? StreamOffset(*Loading) : -1; }

namespace {

// Reads the file at path through Mini-XML: a plain load without sax, else
// its SAX load with sax and load as its data.  Returns what Mini-XML
// returned, or null for a file refused for its bytes.
mxml_node_t *LoadFile(const char *path, int *open_error, LoadFault *fault, mxml_sax_cb_t sax,
                      Load *load) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) {
    *open_error = errno;
    return nullptr;
  }
  *open_error = 0;
  Reader &reader = load->reader;
  reader.fd = fileno(file);
  FindStart(&reader);
  cookie_io_functions_t functions = {ReadPiece, nullptr, SeekPiece, nullptr};
  FILE *stream = fopencookie(&reader, "r", functions);
  mxml_node_t *tree = nullptr;
  LoadFault found;
  if (stream != nullptr) {
    // The stream is this function's alone: no lock around each getc.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
    load->stream = stream;
    Loading = load;
    if (sax == nullptr)
      tree = mxmlLoadFile(nullptr, stream, MXML_NO_CALLBACK);
    else
      tree = mxmlSAXLoadFile(nullptr, stream, MXML_NO_CALLBACK, sax, load);
    if (std::feof(stream) && reader.check_utf8 && reader.utf8.invalid < 0) {
      EndUtf8Scan(&reader.utf8);
      reader.utf8_line = reader.lines;  // a cut sequence holds no line feed
    }
    Loading = nullptr;
    found = FindFault(reader, stream, tree != nullptr);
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
  mxml_node_t *tree =
      LoadFile(path, open_error, fault, ends != nullptr ? KeepNode : nullptr, &load);
  if (tree == nullptr && ends != nullptr) ends->clear();
  return tree;
}

bool LoadDataElements(const char *path, int *open_error, DataElements *data, LoadFault *fault,
                      DataElementNotes *notes) {
  FreeDataElements(data);
  Load load;
  load.data = data;
  load.notes = notes;
  if (notes != nullptr) *notes = DataElementNotes();
  mxml_node_t *top = LoadFile(path, open_error, fault, CopyElement, &load);
  data->recent_names.clear();
  data->recent_names.shrink_to_fit();
  data->value_sizes.clear();
  data->value_sizes.shrink_to_fit();
  data->values.clear();
  data->values.shrink_to_fit();
  data->attribute_names.clear();
  data->attribute_names.shrink_to_fit();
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

void FreeDataElements(DataElements *data) {
  data->elements.clear();
  data->elements.shrink_to_fit();
  data->names.clear();
  data->name_numbers.clear();
  data->recent_names.clear();
  data->chunks.clear();
  data->chunk_used = 0;
  data->chunk_size = 0;
}
