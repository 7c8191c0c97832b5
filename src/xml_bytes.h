// The bytes of an XML file as Mini-XML is handed them: read with read(2)
// through a stream of their own (ReadPiece), each piece checked as UTF-8,
// its lines counted and its character references to no character noticed
// on the way, once; the prolog before the declaration passed over in
// bounded memory (FindStart); and the first pass that finds a file plain
// UTF-8, which Mini-XML may then read from its descriptor (IsPlainText).

#ifndef BOXFILL_XML_BYTES_H_
#define BOXFILL_XML_BYTES_H_

#include <stdio.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "utf8.h"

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
long CountLines(const char *bytes, size_t size);

// Whether size bytes at text, which begin "&#", begin a character
// reference to a code point that no character has (a surrogate, or past
// U+10FFFF however many digits), as Mini-XML reads one: letters, digits
// and '#' up to a ';', the value the leading decimal digits, or after 'x'
// (and perhaps "0x") the hexadecimal ones.  *length receives the
// reference's; *cut says whether the bytes end before the reference does.
bool NamesNoCharacter(const char *text, size_t size, size_t *length, bool *cut);

// Whether the file open at fd, read from its start, is all well-formed
// UTF-8 without a control character that Mini-XML refuses and without a
// character reference that may name no character, with *size its length.
// Mini-XML's read of such a file can only end at the file's end, and what
// it makes of the bytes is UTF-8, so the checked reading would find
// nothing to refuse: no byte that is not UTF-8, no reference to no
// character, no stop before the end.  False, too, when a read fails.
bool IsPlainText(int fd, long long *size);

// The stream's read, cookie the Reader: the bytes read ahead first, then
// the file's, each piece checked and its lines counted as it is handed
// over.
ssize_t ReadPiece(void *cookie, char *buffer, size_t size);

// The stream's seek.  Only where the stream stands is asked for (ftell): the offset in the file.
int SeekPiece(void *cookie, off64_t *offset, int whence);

// Where Mini-XML's read is to begin: at an XML declaration that only
// whitespace and comments come before (after a UTF-8 byte order mark),
// else at the file's first byte.  A comment runs from "<!--" to the first
// "-->"; one that holds a control character Mini-XML refuses is none, and
// the file is read as it is, so that Mini-XML meets that character and
// refuses the file as it would anywhere else.  Whatever comes before the
// declaration is checked as the rest is.
void FindStart(Reader *reader);

#endif  // BOXFILL_XML_BYTES_H_
