/* Reading a stand-in box without writing it: an extension of the stand-in
 * card-box library (version ZDTM_READER_1 of libzdtm.so.1), which a
 * device's own library need not have.
 *
 * A reader opens a box, takes no lock and never changes the file.  It shows
 * the box as of the last commit in the file when it opened it, and goes on
 * showing exactly that while a writer appends, cuts a torn tail, compacts
 * or converts the box beside it.  It reads the file with pread, a record
 * or a piece of a value at a time: what it holds is an index of the cards
 * (about 1 MiB, plus 12 bytes a field of a card changed field by field
 * after it was written) and a window of 64 KiB, whatever the box's size or
 * its largest value.  One reader, and the cursors over it, are for one
 * thread at a time.
 */
#ifndef ZDTM_READER_H_
#define ZDTM_READER_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The scratch card an import writes a record on before it copies it: a
 * box holds it only where an import was killed. */
#define ZDTM_READER_SYSTEM_CARD 0xFF00
/* The highest number a copy gives a new card. */
#define ZDTM_READER_LAST_NUMBER 0xFEFF

typedef struct zdtm_reader zdtm_reader;
typedef struct zdtm_fields zdtm_fields;

/* One field of a card: its tag's four bytes, and where its value lies. */
struct zdtm_field {
  unsigned char tag[4];
  uint32_t length;
  uint64_t offset; /* in the file */
};

/* Why a box could not be opened: a ZDTM_ result code of zdtm.h and words
 * for people ("not a box", "corrupt at byte offset N", ...). */
struct zdtm_open_error {
  int code;
  char message[200];
};

/* Opens the box at path and reads its log; NULL, with *error filled in
 * (when error is given), when it cannot. */
zdtm_reader *zdtm_reader_open(const char *path, struct zdtm_open_error *error);
void zdtm_reader_close(zdtm_reader *reader);

/* Whether the box holds card number. */
int zdtm_reader_has_card(const zdtm_reader *reader, unsigned number);
/* The lowest card number the box holds above after (-1: the lowest of
 * all), or -1 when there is none: the cards in number order. */
long zdtm_reader_next_card(const zdtm_reader *reader, long after);

/* A cursor over one card's fields at a time; NULL when out of memory. */
zdtm_fields *zdtm_fields_new(zdtm_reader *reader);
void zdtm_fields_free(zdtm_fields *fields);
/* Starts the cursor at card number's first field: 0, or -1 when the box
 * has no such card. */
int zdtm_fields_start(zdtm_fields *fields, unsigned number);
/* The next field: 1 with *field filled in, 0 after the last, -1 when the
 * card's record cannot be read (the fields before it were given). */
int zdtm_fields_next(zdtm_fields *fields, struct zdtm_field *field);
/* The bytes of the value of the field zdtm_fields_next gave last, where
 * the cursor holds them whole already (a value stored in its card's record,
 * when the record is small), valid until the next call on the cursor; else
 * NULL, and the value is read with zdtm_reader_read. */
const void *zdtm_fields_value(const zdtm_fields *fields);

/* Copies up to size bytes of field's value, from byte at of it on, into
 * buffer: the number copied (0 at or past its end), or -1 when the file
 * cannot be read there. */
long zdtm_reader_read(zdtm_reader *reader, const struct zdtm_field *field, uint32_t at,
                      void *buffer, size_t size);
/* Whether field's value is the size bytes at data, compared in pieces: 1,
 * 0, or -1 when the file cannot be read. */
int zdtm_reader_value_equals(zdtm_reader *reader, const struct zdtm_field *field, const void *data,
                             size_t size);

/* The box's figures, as boxdump --stats shows them. */
struct zdtm_box_figures {
  uint32_t cards;        /* every card but the system card */
  int system_card;       /* whether the system card is there */
  uint32_t free_numbers; /* of 1 to ZDTM_READER_LAST_NUMBER, those with no card */
  uint64_t fields;       /* of every card, the system card's too */
  uint64_t value_bytes;  /* the lengths of those fields' values */
  uint64_t file_bytes;   /* the file up to its last commit */
  uint64_t dead_bytes;   /* what the file holds beyond its live cards */
  unsigned version;      /* of the file's format */
};
/* Counts them, reading each card's record but no value; a card whose
 * record cannot be read counts for nothing. */
void zdtm_reader_figures(zdtm_reader *reader, struct zdtm_box_figures *figures);

/* Whether a writer could open the box at path now, found without writing
 * to it (the check of a dry run of an import). */
struct zdtm_probe {
  int writable;          /* _BoxOpen would open the box for writing */
  int exists;            /* a file is at the path; else a writer makes one */
  unsigned free_numbers; /* numbers a new card can take */
  char reason[4352];     /* why not, in words, when not writable */
};
/* Looks at the box as a writer's open would, but never creates, cuts,
 * converts or writes it: it tries the writer's lock without waiting and
 * lets it go at once, and reads the box as a reader does.  Given read, a
 * box found writable that is there already is handed over in *read (else
 * *read is NULL), for a look at its cards without reading it again. */
void zdtm_reader_probe(const char *path, struct zdtm_probe *probe, zdtm_reader **read);
/* The longest field value a writer stores; it refuses a longer one. */
unsigned long zdtm_reader_longest_value(void);

#ifdef __cplusplus
} /* extern "C" */

#include <new>
#include <string>
#include <utility>

namespace zdtm {
namespace reader {

using Field = zdtm_field;
using Figures = zdtm_box_figures;

// A box open for reading; empty when it could not be opened.
class Box {
 public:
  Box() = default;
  explicit Box(zdtm_reader *reader) : reader_(reader) {}
  Box(Box &&other) noexcept : reader_(other.reader_) { other.reader_ = nullptr; }
  Box &operator=(Box &&other) noexcept {
    std::swap(reader_, other.reader_);
    return *this;
  }
  ~Box() {
    if (reader_ != nullptr) zdtm_reader_close(reader_);
  }
  Box(const Box &) = delete;
  Box &operator=(const Box &) = delete;

  // Opens the box at path; an empty Box, with *message (and *code, when
  // given) set, when it cannot.
  static Box Open(const std::string &path, std::string *message, int *code = nullptr) {
    zdtm_open_error error{};
    Box box(zdtm_reader_open(path.c_str(), &error));
    if (!box) {
      *message = error.message;
      if (code != nullptr) *code = error.code;
    }
    return box;
  }

  explicit operator bool() const { return reader_ != nullptr; }
  zdtm_reader *get() const { return reader_; }

  bool Has(unsigned number) const { return zdtm_reader_has_card(reader_, number) != 0; }
  // for (long n = box.NextCard(-1); n >= 0; n = box.NextCard(n)) ...
  long NextCard(long after) const { return zdtm_reader_next_card(reader_, after); }
  long Read(const Field &field, uint32_t at, void *buffer, size_t size) const {
    return zdtm_reader_read(reader_, &field, at, buffer, size);
  }
  int ValueEquals(const Field &field, const void *data, size_t size) const {
    return zdtm_reader_value_equals(reader_, &field, data, size);
  }
  Figures CountFigures() const {
    Figures figures{};
    zdtm_reader_figures(reader_, &figures);
    return figures;
  }

 private:
  zdtm_reader *reader_ = nullptr;
};

// A pull-style cursor over a card's fields, reused from card to card.
class FieldCursor {
 public:
  explicit FieldCursor(const Box &box) : fields_(zdtm_fields_new(box.get())) {
    if (fields_ == nullptr) throw std::bad_alloc();
  }
  ~FieldCursor() { zdtm_fields_free(fields_); }
  FieldCursor(const FieldCursor &) = delete;
  FieldCursor &operator=(const FieldCursor &) = delete;

  // False when the box has no such card.
  bool Start(unsigned number) { return zdtm_fields_start(fields_, number) == 0; }
  // 1 with *field set, 0 after the last field, -1 when unreadable.
  int Next(Field *field) { return zdtm_fields_next(fields_, field); }
  // The last field's value where the cursor holds it (zdtm_fields_value).
  const char *HeldValue() const { return static_cast<const char *>(zdtm_fields_value(fields_)); }

 private:
  zdtm_fields *fields_;
};

}  // namespace reader
}  // namespace zdtm

#endif /* __cplusplus */

#endif /* ZDTM_READER_H_ */
