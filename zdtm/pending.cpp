// The changes made since the last commit, and their batch (see pending.h).

#include "pending.h"

#include <algorithm>

namespace zdtm {

Pending::Pending(const CardTable *committed) : committed_(committed), slot_(65536, -1) {}

bool Pending::Find(uint16_t number, FieldSpan *fields) const {
  int32_t slot = slot_[number];
  if (slot < 0) {
    if (!committed_->Contains(number)) return false;
    *fields = committed_->Get(number);
    return true;
  }
  const Card &card = cards_[static_cast<size_t>(slot)];
  *fields = {card.fields.data(), card.fields.size()};
  return card.present;
}

uint64_t Pending::VersionOf(uint16_t number) const {
  int32_t slot = slot_[number];
  return slot < 0 ? 0 : cards_[static_cast<size_t>(slot)].version;
}

Pending::Card &Pending::Touch(uint16_t number, bool keep_fields) {
  int32_t slot = slot_[number];
  if (slot >= 0) return cards_[static_cast<size_t>(slot)];
  if (count_ == cards_.size()) cards_.emplace_back();
  Card &card = cards_[count_];
  slot_[number] = static_cast<int32_t>(count_++);
  card.number = number;
  card.present = committed_->Contains(number);
  card.fresh = false;
  card.fields.clear();
  if (keep_fields && card.present) {
    FieldSpan committed = committed_->Get(number);
    card.fields.assign(committed.begin(), committed.end());
  }
  card.version = 0;
  card.copy_source = -1;
  return card;
}

void Pending::Replace(uint16_t number, bool present) {
  Card &card = Touch(number, false);
  card.present = present;
  card.fresh = true;
  card.fields.clear();
  card.copy_source = -1;
  card.version = ++clock_;
  numbers_.Assign(number, present);
}

void Pending::Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  arena_.reserve(arena_.size() + length);  // the one step that may throw
  values_.push_back({arena_.size(), kNotWritten});
  arena_.append(static_cast<const char *>(data), length);
  Card &card = Touch(number, true);
  SetField(&card.fields, Field(tag, length, (values_.size() - 1) | kPendingBit));
  card.version = ++clock_;
}

void Pending::Copy(uint16_t source, uint16_t destination) {
  uint64_t source_version = VersionOf(source);
  Replace(destination, true);
  // Found after Replace, which may move the entries.
  Card &card = cards_[static_cast<size_t>(slot_[destination])];
  FieldSpan fields;
  Find(source, &fields);
  card.fields.assign(fields.begin(), fields.end());
  card.copy_source = source;
  card.copy_source_version = source_version;
  card.copy_version = card.version;
}

bool Pending::IsPlainCopy(const Card &card) const {
  if (card.copy_source < 0 || card.copy_version != card.version) return false;
  uint16_t source = static_cast<uint16_t>(card.copy_source);
  FieldSpan unused;
  return Find(source, &unused) && VersionOf(source) == card.copy_source_version;
}

void Pending::EncodeCard(const Card &card, uint64_t base) {
  if (!card.present) {
    if (committed_->Contains(card.number)) EncodeDelete(&batch_, card.number);
    return;
  }
  if (IsPlainCopy(card)) {
    EncodeCopy(&batch_, static_cast<uint16_t>(card.copy_source), card.number);
    return;
  }
  encode_.clear();
  for (const Field &field : card.fields)
    if (card.fresh || (field.offset() & kPendingBit)) encode_.push_back(&field);
  if (!card.fresh && encode_.empty()) return;
  EncodeFields(&batch_, base, card.fresh ? kCard : kUpdate, card.number, encode_,
               arena_, &values_);
}

const std::string &Pending::EncodeBatch(uint64_t base) {
  // Cards go in the order of their last change, so that a copy's source
  // stands before the copy.
  order_.clear();
  for (size_t i = 0; i < count_; ++i) order_.emplace_back(cards_[i].version, i);
  std::sort(order_.begin(), order_.end());
  batch_.clear();
  for (const auto &entry : order_) EncodeCard(cards_[entry.second], base);
  EncodeCommit(&batch_);
  return batch_;
}

void Pending::CommitTo(CardTable *table) {
  for (size_t i = 0; i < count_; ++i) {
    Card &card = cards_[i];
    if (!card.present) {
      table->Erase(card.number);
      continue;
    }
    for (Field &field : card.fields)
      if (field.offset() & kPendingBit)
        field.set_offset(values_[field.offset() & ~kPendingBit].file_offset);
    table->Put(card.number, {card.fields.data(), card.fields.size()});
  }
  Clear();
}

void Pending::Drop() {
  for (size_t i = 0; i < count_; ++i)
    numbers_.Assign(cards_[i].number, committed_->Contains(cards_[i].number));
  Clear();
}

void Pending::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    slot_[cards_[i].number] = -1;
    cards_[i].fields.clear();
  }
  count_ = 0;
  values_.clear();
  arena_.clear();
  if (arena_.capacity() > (1u << 20)) arena_.shrink_to_fit();
  if (batch_.capacity() > (1u << 20)) batch_.shrink_to_fit();
}

}  // namespace zdtm
