// The changes made to a box since its last commit: which cards they touch
// and how, the bytes of the values written, and which card numbers exist
// with them; encoded as one batch, and then folded into the committed
// cards, or, for a copy whose batch failed, taken back.
//
// A batch encodes the net effect of its changes, so a value written on the
// system card and then copied to a new card lies in the file once.
//
// The changes most batches are made of take a short path
// (streamed_card.h).  Anything else first turns that card's record back
// into a pending card of the general kind.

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
#include "streamed_card.h"
#include "zeroed.h"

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

  bool empty() const { return count_ == 0 && !stream_.active(); }
  // Whether the card exists, changes included.
  bool Exists(uint16_t number) const { return numbers_.Contains(number); }
  // The lowest number in [low, high] no card has, or -1.
  int LowestFree(uint16_t low, uint16_t high) const { return numbers_.LowestMissing(low, high); }

  // Each of these may throw std::bad_alloc, and then changes nothing; those
  // that return an errno value (a committed card's fields that cannot be
  // read) change nothing either when they fail.
  //
  // The card starts again with no fields; it may exist already.
  void Create(uint16_t number);
  // The card ceases to exist.
  void Delete(uint16_t number) { Restart(number, false); }
  // Sets a field of an existing card to a copy of data.
  int Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
    if (number == stream_.number() && stream_.Write(tag, data, length)) return 0;
    return WriteEntry(number, tag, data, length);
  }
  // Makes destination, a card that does not exist, a copy of source, one
  // that does.
  int Copy(uint16_t source, uint16_t destination);
  // Takes back the last Copy, whose batch could not be committed: the
  // changes are as they were before it.
  void UndoCopy();

  // The batch of records that makes the changes, to be written at file
  // offset base; valid until the next call here.  May throw
  // std::bad_alloc; the changes stay as they are.
  using Batch = zdtm::Batch;
  Batch EncodeBatch(uint64_t base);
  // After the batch is in the file: puts the changes into table (the
  // committed cards) and forgets them.
  void CommitTo(CardTable *table);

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
    // How the last EncodeBatch wrote the card.
    bool plain_copy = false;
    size_t records = 0;
    uint64_t record = 0;         // the first record's offset in the file
    uint32_t record_length = 0;  // its payload length
  };

  uint64_t VersionOf(uint16_t number) const;
  // The entry of a card, made on first use, with committed's fields when
  // keep is given.  Room for the entry must have been made (MakeRoom).
  Card &Touch(uint16_t number, Fields *keep);
  void MakeRoom();
  // Write on the general path.
  int WriteEntry(uint16_t number, uint32_t tag, const void *data, uint32_t length);
  // Create or Delete on the general path: the card starts again, present
  // or not.
  void Restart(uint16_t number, bool present);
  void ReplaceEntry(uint16_t number, bool present);
  // Whether the card is still just the copy it was made as, of a source
  // unchanged since: then a kCopy record says it all.
  bool IsPlainCopy(const Card &card) const;
  void EncodeCard(Card *card, uint64_t base);
  void Clear();

  // Whether a card created now can take the short path.
  bool CanStream(uint16_t number) const;
  // Turns the record being built into a pending card of the general kind.
  void Unstream();

  const CardTable *committed_;
  NumberMap numbers_;        // cards that exist, changes included
  std::vector<Card> cards_;  // the first count_ are in use
  size_t count_ = 0;
  // Card number to index in cards_ plus one, 0 for none: zero bytes, so
  // that the array costs no page until a card number is used.
  ZeroedVector<int32_t> slot_;
  int32_t SlotOf(uint16_t number) const { return slot_[number] - 1; }
  void SetSlot(uint16_t number, int32_t slot) { slot_[number] = slot + 1; }
  std::vector<PendingValue> values_;
  std::string arena_;  // bytes of the values written since the last commit
  uint64_t clock_ = 0;
  uint64_t base_ = 0;  // where the last EncodeBatch's batch goes

  // What UndoCopy needs of the general path's last Copy.
  struct Undo {
    uint16_t destination = 0;
    bool had_entry = false;
    Card entry;
    uint64_t clock = 0;
  } undo_;

  StreamedCard stream_;  // the short path

  // Reused from batch to batch.
  std::string batch_;
  std::vector<std::pair<uint64_t, size_t>> order_;
  std::vector<const Field *> encode_;
};

}  // namespace zdtm

#endif  // ZDTM_PENDING_H_
