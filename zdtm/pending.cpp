// The changes made since the last commit, and their batch (see pending.h).

#include "pending.h"

#include <algorithm>

#include "format.h"

namespace zdtm {

// Holds uncommitted changes in one of two forms: stream_ builds the record of a lone new card,
// while other changes become entries in cards_, found by number through slot_, with value bytes in
// arena_ and their places in values_. The two are not in use together: Create clears the entries
// when it starts a stream, and Unstream turns the stream into an entry before general work.
// EncodeBatch notes in each entry how it was written, and CommitTo relies on those notes, so no
// change may come between them. clock_ numbers the changes, which orders the batch and shows
// whether a copy still matches its source.
Pending::Pending(const CardTable *committed) : committed_(committed), slot_(65536) {}

// Zero means unchanged since the last commit; changes take ++clock_, so theirs start at 1.
uint64_t Pending::VersionOf(uint16_t number) const {
  int32_t slot = SlotOf(number);
  return slot < 0 ? 0 : cards_[static_cast<size_t>(slot)].version;
}

// Kept apart from Touch so that the allocation, which can throw and moves the entries, happens
// before any state changes.
void Pending::MakeRoom() {
  if (count_ == cards_.size()) cards_.emplace_back();
}

// An existing entry comes back as it stands and keep is ignored. A new one may reuse an old
// element past count_, hence the field-by-field reset.
Pending::Card &Pending::Touch(uint16_t number, Fields *keep) {
  int32_t slot = SlotOf(number);
  if (slot >= 0) return cards_[static_cast<size_t>(slot)];
  Card &card = cards_[count_];
  SetSlot(number, static_cast<int32_t>(count_++));
  card.number = number;
  card.present = committed_->Contains(number);
  card.fresh = false;
  card.fields.clear();
  if (keep != nullptr) card.fields.swap(*keep);
  card.version = 0;
  card.copy_source = -1;
  return card;
}

void Pending::Create(uint16_t number) {
  if (!CanStream(number)) return Restart(number, true);
  stream_.Start(number);
  Clear();  // the card's earlier change, if any: the new card replaces it
  numbers_.Insert(number);
}

void Pending::Restart(uint16_t number, bool present) {
  if (stream_.number() == number) {
    // The card being built goes: nothing of it is kept.
    numbers_.Assign(number, committed_->Contains(number));
    stream_.Stop();
  }
  // Does nothing if the stream was stopped just above; otherwise another card's streamed record
  // becomes an entry first.
  Unstream();
  ReplaceEntry(number, present);
}

void Pending::ReplaceEntry(uint16_t number, bool present) {
  MakeRoom();
  Card &card = Touch(number, nullptr);
  // An absent card keeps its entry, since EncodeCard needs it to write the delete.
  card.present = present;
  card.fresh = true;
  card.fields.clear();
  card.copy_source = -1;
  card.version = ++clock_;
  numbers_.Assign(number, present);
}

int Pending::WriteEntry(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  Unstream();
  arena_.reserve(arena_.size() + length);
  values_.reserve(values_.size() + 1);
  MakeRoom();
  Fields committed;
  // Committed fields are read only at a card's first change; after that its entry already carries
  // them.
  bool read = SlotOf(number) < 0 && committed_->Contains(number);
  if (read) {
    if (int error = committed_->Fields(number, &committed)) return error;
  }
  committed.reserve(committed.size() + 1);
  // Nothing below throws, but SetField's growth, which leaves the card as
  // it was but for an entry with its committed fields.
  Card &card = Touch(number, read ? &committed : nullptr);
  // The index is taken before the push_back: with two values present the field gets 2 |
  // kPendingBit, and the new value lands in values_[2].
  Field field(tag, length, values_.size() | kPendingBit);
  card.fields.reserve(card.fields.size() + 1);
  values_.push_back({arena_.size(), kNotWritten});
  arena_.append(static_cast<const char *>(data), length);
  SetField(&card.fields, field);
  card.version = ++clock_;
  return 0;
}

int Pending::Copy(uint16_t source, uint16_t destination) {
  if (static_cast<int>(source) == stream_.number() && destination != source) {
    stream_.Copy(destination);
    numbers_.Insert(destination);
    return 0;
  }
  // The source's fields are copied out before anything of the entries changes, so a failed read
  // returns with them intact.
  Unstream();
  Fields fields;
  int32_t source_slot = SlotOf(source);
  if (source_slot >= 0)
    fields = cards_[static_cast<size_t>(source_slot)].fields;
  else if (int error = committed_->Fields(source, &fields))
    return error;
  undo_.destination = destination;
  undo_.had_entry = SlotOf(destination) >= 0;
  if (undo_.had_entry) undo_.entry = cards_[static_cast<size_t>(SlotOf(destination))];
  undo_.clock = clock_;
  uint64_t source_version = VersionOf(source);
  ReplaceEntry(destination, true);
  // Found after ReplaceEntry, which may move the entries.
  Card &card = cards_[static_cast<size_t>(SlotOf(destination))];
  card.fields.swap(fields);
  // These versions let IsPlainCopy spot later changes: a copy made at clock 5 has copy_version 5,
  // and a write to it moves version to 6.
  card.copy_source = source;
  card.copy_source_version = source_version;
  card.copy_version = card.version;
  return 0;
}

void Pending::UndoCopy() {
  if (stream_.active()) {
    if (stream_.copy() >= 0) numbers_.Erase(static_cast<uint16_t>(stream_.copy()));
    stream_.UndoCopy();
    return;
  }
  uint16_t destination = undo_.destination;
  int32_t slot = SlotOf(destination);
  // Without an entry for the destination there is nothing to take back.
  if (slot < 0) return;
  if (undo_.had_entry) {
    cards_[static_cast<size_t>(slot)] = std::move(undo_.entry);
  } else {
    // Its entry was the last one made.
    cards_[static_cast<size_t>(slot)].fields.clear();
    SetSlot(destination, -1);
    // Dropping the last element is right only while no other entry has been made since the copy.
    --count_;
  }
  // Copy requires a destination that did not exist, so absent is its earlier state even if it had
  // an entry, such as a delete.
  numbers_.Erase(destination);
  clock_ = undo_.clock;
}

bool Pending::IsPlainCopy(const Card &card) const {
  if (card.copy_source < 0 || card.copy_version != card.version) return false;
  uint16_t source = static_cast<uint16_t>(card.copy_source);
  return numbers_.Contains(source) && VersionOf(source) == card.copy_source_version;
}

void Pending::EncodeCard(Card *card, uint64_t base) {
  card->plain_copy = false;
  card->records = 0;
  if (!card->present) {
    // A card both created and deleted since the last commit leaves no record at all.
    if (committed_->Contains(card->number)) EncodeDelete(&batch_, card->number);
    return;
  }
  if (IsPlainCopy(*card)) {
    card->plain_copy = true;
    EncodeCopy(&batch_, static_cast<uint16_t>(card->copy_source), card->number);
    return;
  }
  encode_.clear();
  for (const Field &field : card->fields)
    if (card->fresh || (field.offset() & kPendingBit)) encode_.push_back(&field);
  // A fresh card without fields still gets a record, as its existence must be stored; an old card
  // with no new values needs none.
  if (!card->fresh && encode_.empty()) return;
  size_t start = batch_.size();
  card->record = base + start;
  card->records = EncodeFields(&batch_, base, card->fresh ? kCard : kUpdate, card->number, encode_,
                               arena_, &values_);
  // The batch's growth less one frame is a payload length only when a single record was written,
  // the one case in which CommitTo uses it.
  card->record_length = static_cast<uint32_t>(batch_.size() - start - kFrameSize);
}

Pending::Batch Pending::EncodeBatch(uint64_t base) {
  base_ = base;
  if (stream_.active()) return stream_.Finish();
  // An earlier attempt may have placed values.
  for (PendingValue &value : values_) value.file_offset = kNotWritten;
  // Cards go in the order of their last change, so that a copy's source
  // stands before the copy.
  order_.clear();
  for (size_t i = 0; i < count_; ++i) order_.emplace_back(cards_[i].version, i);
  std::sort(order_.begin(), order_.end());
  batch_.clear();
  for (const auto &entry : order_) EncodeCard(&cards_[entry.second], base);
  EncodeCommit(&batch_);
  return {batch_.data(), batch_.size()};
}

void Pending::CommitTo(CardTable *table) {
  if (stream_.active()) {
    stream_.CommitTo(table, base_);
    return;
  }
  // Follows the batch's order, so a plain copy's source is already up to date in the table when it
  // is copied.
  for (const auto &entry : order_) {
    Card &card = cards_[entry.second];
    if (!card.present) {
      table->Erase(card.number);
    } else if (card.plain_copy) {
      table->Copy(static_cast<uint16_t>(card.copy_source), card.number);
    } else if (card.fresh && card.records == 1) {
      table->PutRecord(card.number, card.record, static_cast<uint32_t>(card.fields.size()),
                       card.record_length);
    } else if (card.records > 0) {
      // Only new values need their file offsets filled in; fields from earlier commits already
      // hold theirs.
      for (Field &field : card.fields)
        if (field.offset() & kPendingBit)
          field.set_offset(values_[field.offset() & ~kPendingBit].file_offset);
      table->PutList(card.number, std::move(card.fields));
    }
  }
  Clear();
}

void Pending::Clear() {
  // Resets only the slots in use rather than all 65536, and keeps the elements of cards_ for
  // reuse. numbers_ stays, as it already includes the changes.
  for (size_t i = 0; i < count_; ++i) {
    SetSlot(cards_[i].number, -1);
    cards_[i].fields.clear();
  }
  count_ = 0;
  values_.clear();
  arena_.clear();
  // Buffers up to 1 MiB (1 << 20 bytes) are kept for the next batch; larger ones are given back.
  if (arena_.capacity() > (1u << 20)) arena_.shrink_to_fit();
  batch_.clear();
  if (batch_.capacity() > (1u << 20)) batch_.shrink_to_fit();
}

// The short path starts at a card created when no other card has changed.
bool Pending::CanStream(uint16_t number) const {
  return !stream_.active() && (count_ == 0 || (count_ == 1 && cards_[0].number == number));
}

void Pending::Unstream() {
  if (!stream_.active()) return;
  uint16_t number = static_cast<uint16_t>(stream_.number());
  // What may throw comes first; the general state is empty meanwhile.
  Fields fields;
  MakeRoom();
  stream_.Unpack(&arena_, &fields, &values_);
  stream_.Stop();
  Card &card = Touch(number, &fields);
  card.present = true;
  card.fresh = true;
  card.copy_source = -1;
  // numbers_ needs no update here, because Create inserted the card when the stream began.
  card.version = ++clock_;
}

}  // namespace zdtm
