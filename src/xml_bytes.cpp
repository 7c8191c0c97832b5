// The bytes of an XML file as Mini-XML is handed them (see xml_bytes.h).

#include "xml_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

long CountLines(const char *bytes, size_t size) {
  long lines = 0;
  for (const char *end = bytes + size;
       (bytes = static_cast<const char *>(
            std::memchr(bytes, '\n', static_cast<size_t>(end - bytes)))) != nullptr;
       ++bytes)
    ++lines;
  return lines;
}

namespace {

bool IsEntityByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '#';
}

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

int SeekPiece(void *cookie, off64_t *offset, int whence) {
  Reader *reader = static_cast<Reader *>(cookie);
  if (whence != SEEK_CUR || *offset != 0) {
    errno = ESPIPE;
    return -1;
  }
  *offset = reader->next;
  return 0;
}

namespace {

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

}  // namespace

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
