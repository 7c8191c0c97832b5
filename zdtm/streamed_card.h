// The short path of a batch, for the changes most batches are made of (a
// card created, its fields written once each, and the card copied): the
// card's kCard record is built where it is to be written as the writes
// come, and the copy adds a kCopy record after it.  Room for the kCopy and
// the kCommit that end the batch is kept from the first write on, so that
// finishing the batch needs no memory.

#ifndef ZDTM_STREAMED_CARD_H_
#define ZDTM_STREAMED_CARD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card_table.h"
#include "field.h"
#include "record_codec.h"

namespace zdtm {

// The bytes of a batch, to be written as they are.
struct Batch {
  const char *data = nullptr;
  size_t size = 0;
};

class StreamedCard {
 public:
  // The card whose record is being built, or -1.
  int number() const { return number_; }
  bool active() const { return number_ >= 0; }
  // The copy's destination, once asked for, or -1.
  int copy() const { return copy_; }

  // Starts the record of a new card with no fields.  May throw
  // std::bad_alloc, and then changes nothing.
  void Start(uint16_t number);
  // Appends the field to the record; false, with nothing done, where the
  // general path must take it: a tag written before, or a record that
  // would grow past its limits.
  bool Write(uint32_t tag, const void *data, uint32_t length);
  // The batch is to make destination a copy of the card.
  void Copy(uint16_t destination) { copy_ = destination; }
  // Takes back the copy, whose batch could not be committed.
  void UndoCopy();
  // Forgets the card.
  void Stop();

  // The fields written so far as values not in the file yet: their bytes
  // into *arena (which they replace), each with a PendingValue appended to
  // *values and a Field, whose offset (with kPendingBit) indexes it, to
  // *fields.  May throw std::bad_alloc before it changes anything.
  void Unpack(std::string *arena, Fields *fields, std::vector<PendingValue> *values) const;

  // Frames the record where it lies and puts the copy, if any, and the
  // commit after it; valid until the next call here.
  Batch Finish();
  // After that batch is in the file at base: puts the card, and its copy,
  // into table, and forgets them.
  void CommitTo(CardTable *table, uint64_t base);

 private:
  // Whether the tag was written to the card before; if not, *slot is where
  // to note it.  The table must have room for one more.
  inline bool FindTag(uint32_t tag, size_t *slot) const;
  void GrowTags();
  void Grow(size_t needed);

  int number_ = -1;
  int copy_ = -1;
  uint32_t count_ = 0;  // of fields
  // The record, after room kept for its frame, number and count.
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t end_ = 0;    // the end of its fields in bytes_, once finished
  size_t start_ = 0;  // where its framed record starts in bytes_
  // The tags written to it, as an open-addressed table: an entry is
  // (generation << 32 | tag), so that a new card empties it.
  std::vector<uint64_t> tags_;
  uint32_t tag_limit_ = 0;  // the count that makes the table grow: half its size
  uint64_t generation_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_STREAMED_CARD_H_
