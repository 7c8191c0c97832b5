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
  bool no_character = false;  // whether a character reference to no character may have come
  char cut[32];               // the start of a reference cut where the bytes read so far end
  size_t cut_size = 0;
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

bool IsEntityByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

// Whether size bytes at text, which begin "&#", begin a character
// reference to a code point that no character has (a surrogate, or past
// U+10FFFF however many digits), as Mini-XML reads one: letters, digits
// and '#' up to a ';', the value the leading decimal digits, or after 'x'
// (and perhaps "0x") the hexadecimal ones.  *length receives the
// reference's; *cut says whether the bytes end before the reference does.
bool NamesNoCharacter(const char *text, size_t size, size_t *length, bool *cut) {
  size_t i = 2;
  int base = i < size && text[i] == 'x' ? 16 : 10;
  if (base == 16) ++i;
  if (base == 16 && i + 2 < size && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(text[i + 2])))
    i += 2;
  size_t first = i;
  unsigned long value = 0;
  for (; i < size; ++i) {
    int digit = text[i] >= '0' && text[i] <= '9'                 ? text[i] - '0'
                : base == 16 && text[i] >= 'a' && text[i] <= 'f' ? text[i] - 'a' + 10
                : base == 16 && text[i] >= 'A' && text[i] <= 'F' ? text[i] - 'A' + 10
                                                                 : -1;
    if (digit < 0) break;
    value = std::min(value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit),
                     0x110000ul);
  }
  bool digits = i > first;
  while (i < size && IsEntityByte(text[i])) ++i;
  *cut = i >= size;
  if (!digits || i >= size || text[i] != ';') return false;
  *length = i + 1;
  return value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF);
}

// Notes in reader whether size bytes at bytes, the next of the file, hold
// the start of a character reference to no character (a reference cut
// where they end is kept to be judged with the bytes that follow).
void CheckReferences(Reader *reader, const char *bytes, size_t size) {
  size_t length = 0;
  bool cut = false;
  if (reader->cut_size > 0) {
    size_t more = std::min(size, sizeof reader->cut - reader->cut_size);
    std::memcpy(reader->cut + reader->cut_size, bytes, more);
    size_t joined = reader->cut_size + more;
    reader->cut_size = 0;
    if (joined < 2 || reader->cut[1] == '#') {
      bool found = joined >= 2 && NamesNoCharacter(reader->cut, joined, &length, &cut);
      if (!found && (joined < 2 || cut) && more == size && joined < sizeof reader->cut) {
        reader->cut_size = joined;  // still cut
        return;
      }
      if (found || cut) {
        reader->no_character = true;  // found, or too long to keep
        return;
      }
    }
  }
  const char *end = bytes + size;
  for (const char *amp = bytes;
       (amp = static_cast<const char *>(std::memchr(amp, '&', static_cast<size_t>(end - amp)))) !=
       nullptr;
       ++amp) {
    size_t rest = static_cast<size_t>(end - amp);
    if (rest >= 2 && amp[1] != '#') continue;
    if (rest >= 2 && NamesNoCharacter(amp, rest, &length, &cut)) {
      reader->no_character = true;
      return;
    }
    if (rest < 2 || cut) {
      if (rest >= sizeof reader->cut) {
        reader->no_character = true;  // a reference too long to keep: judged as if it were one
      } else {
        std::memcpy(reader->cut, amp, rest);
        reader->cut_size = rest;
      }
      return;
    }
  }
}

ssize_t ReadFile(int fd, char *buffer, size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// Whether size bytes at bytes hold a control character that Mini-XML
// refuses (any below 0x20 but tab, line feed and carriage return), eight
// bytes at a time: a word with no byte below 0x20 is passed at once.
bool HasRefusedControl(const char *bytes, size_t size) {
  const unsigned char *text = reinterpret_cast<const unsigned char *>(bytes);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if (((word - 0x2020202020202020u) & ~word & 0x8080808080808080u) == 0) continue;
    for (size_t k = i; k < i + 8; ++k)
      if (text[k] < 0x20 && text[k] != '\t' && text[k] != '\n' && text[k] != '\r') return true;
  }
  for (; i < size; ++i)
    if (text[i] < 0x20 && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return true;
  return false;
}

// Whether the file open at fd, read from its start, is all well-formed
// UTF-8 without a control character that Mini-XML refuses and without a
// character reference that may name no character, with *size its length.
// Mini-XML's read of such a file can only end at the file's end, and what
// it makes of the bytes is UTF-8, so the checked reading would find
// nothing to refuse: no byte that is not UTF-8, no reference to no
// character, no stop before the end.  False, too, when a read fails.
bool IsPlainText(int fd, long long *size) {
  const size_t kPiece = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  Utf8Scan utf8;
  Reader references;  // only its check of character references
  long long offset = 0;
  for (;;) {
    ssize_t n;
    do n = pread(fd, buffer.get(), kPiece, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (n == 0) break;
    ScanUtf8(&utf8, buffer.get(), static_cast<size_t>(n));
    if (utf8.invalid >= 0 || HasRefusedControl(buffer.get(), static_cast<size_t>(n))) return false;
    CheckReferences(&references, buffer.get(), static_cast<size_t>(n));
    if (references.no_character) return false;
    offset += n;
  }
  EndUtf8Scan(&utf8);
  *size = offset;
  return utf8.invalid < 0;
}

// Checks size bytes at bytes, the next of the file, and counts their lines.
void TakeBytes(Reader *reader, const char *bytes, size_t size) {
  if (!reader->no_character) CheckReferences(reader, bytes, size);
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

// Of a file that begins with whitespace, the bytes kept while its prolog
// is passed over: more than Mini-XML's first read of the stream takes.
// Mini-XML refuses such a file at its first byte unless its read begins at
// a declaration, so beyond them nothing of the prolog need be kept, however
// long it is (a FIFO of endless spaces).
constexpr size_t kKeptProlog = 64 * 1024;

// The prolog passed over so far.  Streamed for a file that begins with
// whitespace: then head's first taken bytes have been checked and counted,
// and dropped bytes that came after the kept ones, checked and counted
// too, are gone from head.
struct Prolog {
  bool streamed = false;
  size_t taken = 0;
  long long dropped = 0;
};

// Passes head's bytes before at over, where the prolog is streamed: they
// are checked and counted, and those after the kept ones leave head.
// Returns where at now stands in head.
size_t PassProlog(Reader *reader, Prolog *prolog, size_t at) {
  if (!prolog->streamed || at <= kKeptProlog) return at;
  TakeBytes(reader, reader->head.data() + prolog->taken, at - prolog->taken);
  reader->head.erase(kKeptProlog, at - kKeptProlog);
  prolog->dropped += static_cast<long long>(at - kKeptProlog);
  prolog->taken = kKeptProlog;
  return kKeptProlog;
}

// Where Mini-XML's read is to begin: at an XML declaration that only
// whitespace and comments come before (after a UTF-8 byte order mark),
// else at the file's first byte.  A comment runs from "<!--" to the first
// "-->"; one that holds a control character Mini-XML refuses is none, and
// the file is read as it is, so that Mini-XML meets that character and
// refuses the file as it would anywhere else.  Whatever comes before the
// declaration is checked as the rest is.
void FindStart(Reader *reader) {
  std::string &head = reader->head;
  size_t at = 0;
  ReadAhead(reader, 2);
  if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  if (head.compare(0, 2, "\xFE\xFF") == 0 || head.compare(0, 2, "\xFF\xFE") == 0) {
    reader->check_utf8 = false;  // UTF-16, which Mini-XML reads on its own
    return;
  }
  Prolog prolog;
  prolog.streamed = ReadAhead(reader, at) && IsXmlSpace(head[at]);
  bool comments = true;  // whether each "<!--" met began a comment
  for (;;) {
    while ((at = head.find_first_not_of(" \t\n\r", at)) == std::string::npos) {
      at = PassProlog(reader, &prolog, head.size());
      if (!ReadAhead(reader, at)) break;
    }
    ReadAhead(reader, at + 5);
    if (head.compare(at, 4, "<!--") != 0) break;
    size_t from = at + 4;
    size_t end;
    while ((end = head.find("-->", from)) == std::string::npos) {
      // "-->" may be cut where the bytes read so far end; the bytes before
      // are looked at before they may leave head.
      size_t cut = std::max(from, head.size() - 2);
      if (HasRefusedControl(head.data() + from, cut - from)) break;
      from = PassProlog(reader, &prolog, cut);
      if (!ReadAhead(reader, head.size())) break;
    }
    // A comment never closed, or one with a refused control character: as
    // it is.
    if (end == std::string::npos || HasRefusedControl(head.data() + from, end - from)) {
      comments = false;
      break;
    }
    at = end + 3;
  }
  bool declaration = comments && head.compare(at, 5, "<?xml") == 0 && at + 5 < head.size() &&
                     (IsXmlSpace(head[at + 5]) || head[at + 5] == '?');
  if (!declaration || at == 0 || (at == 3 && head[0] == '\xEF')) {
    if (prolog.taken > 0) {
      // Read from the first byte, where Mini-XML stops: the kept bytes are
      // checked and counted again as it takes them.
      head.resize(kKeptProlog);
      reader->lines = 1;
      reader->utf8 = Utf8Scan();
    }
    return;
  }
  TakeBytes(reader, head.data() + prolog.taken, at - prolog.taken);
  reader->head_used = at;
  reader->next = static_cast<long long>(at) + prolog.dropped;
}

// One load: the reader of the file's bytes, the stream Mini-XML reads them
// from, and what the SAX callbacks fill in.
struct Load {
  Reader reader;
  FILE *stream = nullptr;
  mxml_sax_cb_t sax = nullptr;  // what the load does with each node, once checked
  ElementEnds *ends = nullptr;
  DataElements *data = nullptr;
  DataElementNotes *notes = nullptr;
  long long checked = 0;  // where the read stood after the last node checked
  LoadFault reference;    // the first character reference to no character
};

// The file offset Mini-XML's read stands at: the bytes handed over, less
// those still unread in the stream's buffer.
long StreamOffset(const Load &load) {
  return static_cast<long>(load.reader.next -
                           (load.stream->_IO_read_end - load.stream->_IO_read_ptr));
}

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

// size bytes of the arena, aligned for a pointer (a list of names) and so
// for the offsets.
char *AllocateData(DataElements *data, size_t size) {
  const size_t kChunk = 256 * 1024;
  const size_t kAlign = alignof(const char *);
  size = (size + kAlign - 1) & ~(kAlign - 1);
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

// name, stored once.
const char *InternName(DataElements *data, const char *name) {
  std::string_view view(name);
  auto found = data->name_numbers.find(view);
  if (found != data->name_numbers.end()) return data->names[found->second];
  char *copy = AllocateData(data, view.size() + 1);
  std::memcpy(copy, name, view.size() + 1);
  uint32_t number = static_cast<uint32_t>(data->names.size());
  data->names.push_back(copy);
  data->name_numbers.emplace(std::string_view(copy, view.size()), number);
  return copy;
}

// The stored name of attribute i: records mostly list the attributes of
// the record before them, in the same order.
const char *InternAttributeName(DataElements *data, size_t i, const char *name) {
  if (i < data->recent_list_size && std::strcmp(data->recent_list[i], name) == 0)
    return data->recent_list[i];
  return InternName(data, name);
}

// The shared list of the names in data->list: the last element's when it
// is the same, else one listed before, else a new one.
const char *const *ShareNameList(DataElements *data) {
  const size_t count = data->list.size();
  if (count == 0) return nullptr;
  if (count == data->recent_list_size &&
      std::memcmp(data->recent_list, data->list.data(), count * sizeof(const char *)) == 0)
    return data->recent_list;
  std::string_view key(reinterpret_cast<const char *>(data->list.data()),
                       count * sizeof(const char *));
  auto found = data->name_lists.find(key);
  const char *const *list;
  if (found != data->name_lists.end()) {
    list = found->second;
  } else {
    char *bytes = AllocateData(data, key.size());
    std::memcpy(bytes, key.data(), key.size());
    list = reinterpret_cast<const char *const *>(bytes);
    data->name_lists.emplace(std::string_view(bytes, key.size()), list);
  }
  data->recent_list = list;
  data->recent_list_size = count;
  return list;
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
  element.name = InternName(file, mxmlGetElement(node));
  element.attribute_count = mxmlElementGetAttrCount(node);
  size_t count = static_cast<size_t>(element.attribute_count);
  size_t values = 0;
  // One pass over the node's attributes: each is looked up, measured and
  // its name interned once, then the offsets and values are copied.
  file->value_sizes.resize(count);
  file->values.resize(count);
  file->list.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(node, static_cast<int>(i), &name);
    if (value == nullptr) value = "";
    file->values[i] = value;
    file->value_sizes[i] = std::strlen(value) + 1;
    file->list[i] = InternAttributeName(file, i, name != nullptr ? name : "");
    values += file->value_sizes[i];
  }
  element.attribute_names = ShareNameList(file);
  element.value_bytes = static_cast<uint32_t>(values);
  const size_t offset_size = HasShortDataOffsets(&element) ? 2 : 4;
  char *block = AllocateData(file, count * offset_size + values);
  char *bytes = block + count * offset_size;
  uint32_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    if (offset_size == 2) {
      uint16_t narrow = static_cast<uint16_t>(offset);
      std::memcpy(block + 2 * i, &narrow, sizeof narrow);
    } else {
      std::memcpy(block + 4 * i, &offset, sizeof offset);
    }
    std::memcpy(bytes + offset, file->values[i], file->value_sizes[i]);
    offset += static_cast<uint32_t>(file->value_sizes[i]);
  }
  element.values = block;
  file->elements.push_back(element);
  if (load->notes != nullptr) NoteElement(node, load);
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

void FreeDataElements(DataElements *data) {
  data->elements.clear();
  data->elements.shrink_to_fit();
  data->names.clear();
  data->name_numbers.clear();
  data->name_lists.clear();
  data->recent_list = nullptr;
  data->recent_list_size = 0;
  data->chunks.clear();
  data->chunk_used = 0;
  data->chunk_size = 0;
}
