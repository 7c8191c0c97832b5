// The changes made to a box since its last commit: which cards they touch
// and how, the bytes of the values written, and which card numbers exist
// with them; encoded as one batch, and then either folded into the
// committed cards or dropped.
//
// A batch encodes the net effect of its changes, so a value written on the
// system card and then copied to a new card lies in the file once.

#ifndef ZDTM_PENDING_H_
#define ZDTM_PENDING_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "card_table.h"
#include "number_map.h"
#include "record_codec.h"

namespace zdtm {

class Pending {
 public:
  // committed is the box's committed cards, which the changes are made on;
  // it must outlive this.
  explicit Pending(const CardTable *committed);
  Pending(const Pending &) = delete;
  Pending &operator=(const Pending &) = delete;

  // Takes the committed cards' numbers as the cards that exist; for a box
  // just read.
  void Reset() { numbers_ = committed_->numbers(); }

  bool empty() const { return count_ == 0; }
  // Whether the card exists, changes included.
  bool Exists(uint16_t number) const { return numbers_.Contains(number); }
  // The lowest number in [low, high] no card has, or -1.
  int LowestFree(uint16_t low, uint16_t high) const {
    return numbers_.LowestMissing(low, high);
  }

  // The card ceases to exist, or starts again with no fields.
  void Replace(uint16_t number, bool present);
  // Sets a field of an existing card to a copy of data.  May throw
  // std::bad_alloc, and then changes nothing.
  void Write(uint16_t number, uint32_t tag, const void *data, uint32_t length);
  // Makes destination, a card that does not exist, a copy of source, one
  // that does.
  void Copy(uint16_t source, uint16_t destination);

  // The batch of records that makes the changes, to be written at file
  // offset base; valid until the next call here.
  const std::string &EncodeBatch(uint64_t base);
  // After the batch is in the file: puts the changes into table (the
  // committed cards) and forgets them.
  void CommitTo(CardTable *table);
  // After the batch failed: forgets the changes, as if they were never made.
  void Drop();

 private:
  // A card changed since the last commit.  A value not yet in the file has
  // kPendingBit set in its offset, the rest of which indexes values_.
  struct Card {
    uint16_t number = 0;
    bool present = false;
    bool fresh = false;  // replaces the committed card whole
    Fields fields;
    uint64_t version = 0;  // clock_ at the last change
    int copy_source = -1;  // set when the card was made by a copy
    uint64_t copy_source_version = 0;
    uint64_t copy_version = 0;
  };

  // Whether the card exists, changes included, and its fields.
  bool Find(uint16_t number, FieldSpan *fields) const;
  uint64_t VersionOf(uint16_t number) const;
  // The entry of a card, made on first use; keep_fields copies the
  // committed fields into it.
  Card &Touch(uint16_t number, bool keep_fields);
  // Whether the card is still just the copy it was made as, of a source
  // unchanged since: then a kCopy record says it all.
  bool IsPlainCopy(const Card &card) const;
  void EncodeCard(const Card &card, uint64_t base);
  void Clear();

  const CardTable *committed_;
  NumberMap numbers_;            // cards that exist, changes included
  std::vector<Card> cards_;      // the first count_ are in use
  size_t count_ = 0;
  std::vector<int32_t> slot_;    // card number to index in cards_, or -1
  std::vector<PendingValue> values_;
  std::string arena_;  // bytes of the values written since the last commit
  uint64_t clock_ = 0;

  // Reused from batch to batch.
  std::string batch_;
  std::vector<std::pair<uint64_t, size_t>> order_;
  std::vector<const Field *> encode_;
};

}  // namespace zdtm

#endif  // ZDTM_PENDING_H_
