// A box opened for reading only, as boxdump and boxcheck read it: its log
// replayed record by record with pread at open (byte_source.h), and from
// then on the index of its cards as of the last commit found then, each
// card's fields and values read from the file when asked for.  What it
// holds is that index and a window of the file, whatever the box's size or
// its largest value; it takes no lock and never changes the file.
//
// What it shows never changes while a writer works beside it: a writer
// changes no byte before the end the reader found, but for the meta slots
// (read once, at open), and a compaction or a version 1 conversion puts a
// new file at the path, leaving the reader's open file as it was (see
// doc/durability.md).

#ifndef ZDTM_BOX_READER_H_
#define ZDTM_BOX_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "card_table.h"
#include "open_error.h"
#include "record_codec.h"

namespace zdtm {

class BoxReader {
 public:
  // Opens the box at path and replays its log; null with *error set when
  // it cannot be opened or is refused.
  static std::unique_ptr<BoxReader> Open(const std::string &path, OpenError *error);
  ~BoxReader();
  BoxReader(const BoxReader &) = delete;
  BoxReader &operator=(const BoxReader &) = delete;

  const CardTable &cards() const { return cards_; }
  // The file's size up to its last commit.
  uint64_t size() const { return end_; }
  uint16_t version() const { return version_; }
  // The size the file would have written afresh, as compaction writes it.
  uint64_t LiveSize() const;
  // Copies size bytes of field's value, from byte at of it on, into into;
  // 0 or an errno value.
  int ReadValue(const Field &field, uint64_t at, size_t size, uint8_t *into) const;

 private:
  BoxReader() = default;
  bool Load(const std::string &path, OpenError *error);

  int fd_ = -1;
  std::unique_ptr<FileBytes> file_;
  std::string unwritten_;  // the header of a box whose maker left it short
  std::unique_ptr<MemoryBytes> memory_;
  const ByteSource *bytes_ = nullptr;
  CardTable cards_;
  uint64_t end_ = 0;
  uint16_t version_ = 0;
};

// Goes through one card's fields, one at a time, without listing them: a
// card's record is read in pieces, whatever its size.
class FieldCursor {
 public:
  // Starts at card number of cards; false when there is no such card.
  bool Start(const CardTable &cards, uint16_t number);
  // 1 with *field set, 0 after the last field, -1 when the card's record
  // cannot be read or no longer parses.
  int Next(Field *field);
  // The value of the field Next gave last, where the cursor holds it whole
  // (FieldWalk::held_value), valid until the next call; else null.
  const uint8_t *held_value() const { return listed_ == nullptr ? walk_.held_value() : nullptr; }

 private:
  const Fields *listed_ = nullptr;
  size_t next_ = 0;
  FieldWalk walk_;
  bool failed_ = false;
};

}  // namespace zdtm

#endif  // ZDTM_BOX_READER_H_
