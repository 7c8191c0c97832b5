// The changes made since the last commit, and their batch (see pending.h).

#include "pending.h"

#include <algorithm>
#include <cstring>

#include "format.h"

namespace zdtm {

namespace {

// Room before a streamed card's fields: its frame, number and a count of up
// to three varint bytes.
constexpr size_t kStreamRoom = kFrameSize + 2 + 3;
constexpr uint32_t kMaxStreamCount = (1u << 21) - 1;
// Room after them, kept from the first write on so that finishing the
// batch needs no memory: a kCopy and a kCommit record.
constexpr size_t kStreamTail = (kFrameSize + 4) + kFrameSize;
constexpr size_t kFirstTagTable = 64;
// The most a streamed record's buffer holds: a field that fits it has room
// in a record of kMaxPayload.
constexpr size_t kMaxStreamBytes =
    kStreamRoom + kMaxPayload - kFieldRoom + 4 + kMaxVarintLength + kStreamTail;

size_t TagSlot(uint32_t tag, size_t size) {
  return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15u) >> 40) & (size - 1);
}

}  // namespace

Pending::Pending(const CardTable *committed) : committed_(committed), slot_(65536, -1) {}

uint64_t Pending::VersionOf(uint16_t number) const {
  int32_t slot = slot_[number];
  return slot < 0 ? 0 : cards_[static_cast<size_t>(slot)].version;
}

void Pending::MakeRoom() {
  if (count_ == cards_.size()) cards_.emplace_back();
}

Pending::Card &Pending::Touch(uint16_t number, Fields *keep) {
  int32_t slot = slot_[number];
  if (slot >= 0) return cards_[static_cast<size_t>(slot)];
  Card &card = cards_[count_];
  slot_[number] = static_cast<int32_t>(count_++);
  card.number = number;
  card.present = committed_->Contains(number);
  card.fresh = false;
  card.fields.clear();
  if (keep != nullptr) card.fields.swap(*keep);
  card.version = 0;
  card.copy_source = -1;
  return card;
}

void Pending::Replace(uint16_t number, bool present) {
  if (present && CanStream(number)) {
    StartStream(number);
    return;
  }
  if (stream_ == number) {
    // The card being built goes: nothing of it is kept.
    numbers_.Assign(number, committed_->Contains(number));
    stream_ = -1;
  }
  Unstream();
  ReplaceEntry(number, present);
}

void Pending::ReplaceEntry(uint16_t number, bool present) {
  MakeRoom();
  Card &card = Touch(number, nullptr);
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
  bool read = slot_[number] < 0 && committed_->Contains(number);
  if (read) {
    if (int error = committed_->Fields(number, &committed)) return error;
  }
  committed.reserve(committed.size() + 1);
  // Nothing below throws, but SetField's growth, which leaves the card as
  // it was but for an entry with its committed fields.
  Card &card = Touch(number, read ? &committed : nullptr);
  Field field(tag, length, values_.size() | kPendingBit);
  card.fields.reserve(card.fields.size() + 1);
  values_.push_back({arena_.size(), kNotWritten});
  arena_.append(static_cast<const char *>(data), length);
  SetField(&card.fields, field);
  card.version = ++clock_;
  return 0;
}

int Pending::Copy(uint16_t source, uint16_t destination) {
  if (static_cast<int>(source) == stream_ && destination != source) {
    stream_copy_ = destination;
    numbers_.Insert(destination);
    return 0;
  }
  Unstream();
  Fields fields;
  int32_t source_slot = slot_[source];
  if (source_slot >= 0)
    fields = cards_[static_cast<size_t>(source_slot)].fields;
  else if (int error = committed_->Fields(source, &fields))
    return error;
  undo_.destination = destination;
  undo_.had_entry = slot_[destination] >= 0;
  if (undo_.had_entry) undo_.entry = cards_[static_cast<size_t>(slot_[destination])];
  undo_.clock = clock_;
  uint64_t source_version = VersionOf(source);
  ReplaceEntry(destination, true);
  // Found after ReplaceEntry, which may move the entries.
  Card &card = cards_[static_cast<size_t>(slot_[destination])];
  card.fields.swap(fields);
  card.copy_source = source;
  card.copy_source_version = source_version;
  card.copy_version = card.version;
  return 0;
}

void Pending::UndoCopy() {
  if (stream_ >= 0) {
    if (stream_copy_ >= 0) numbers_.Erase(static_cast<uint16_t>(stream_copy_));
    stream_copy_ = -1;
    if (stream_end_ != 0) stream_size_ = stream_end_;
    stream_end_ = 0;
    return;
  }
  uint16_t destination = undo_.destination;
  int32_t slot = slot_[destination];
  if (slot < 0) return;
  if (undo_.had_entry) {
    cards_[static_cast<size_t>(slot)] = std::move(undo_.entry);
  } else {
    // Its entry was the last one made.
    cards_[static_cast<size_t>(slot)].fields.clear();
    slot_[destination] = -1;
    --count_;
  }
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
  if (!card->fresh && encode_.empty()) return;
  size_t start = batch_.size();
  card->record = base + start;
  card->records = EncodeFields(&batch_, base, card->fresh ? kCard : kUpdate, card->number, encode_,
                               arena_, &values_);
  card->record_length = static_cast<uint32_t>(batch_.size() - start - kFrameSize);
}

Pending::Batch Pending::EncodeBatch(uint64_t base) {
  base_ = base;
  if (stream_ >= 0) return FinishStream();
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
  if (stream_ >= 0) {
    uint16_t number = static_cast<uint16_t>(stream_);
    table->PutRecord(number, base_, stream_count_,
                     static_cast<uint32_t>(stream_end_ - stream_start_ - kFrameSize));
    if (stream_copy_ >= 0) table->Copy(number, static_cast<uint16_t>(stream_copy_));
    stream_ = -1;
    stream_copy_ = -1;
    if (stream_capacity_ > (1u << 20)) {
      stream_bytes_.reset();
      stream_capacity_ = 0;
      stream_size_ = 0;
    }
    return;
  }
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
      for (Field &field : card.fields)
        if (field.offset() & kPendingBit)
          field.set_offset(values_[field.offset() & ~kPendingBit].file_offset);
      table->PutList(card.number, std::move(card.fields));
    }
  }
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
  batch_.clear();
  if (batch_.capacity() > (1u << 20)) batch_.shrink_to_fit();
}

// The short path starts at a card created when no other card has changed.
bool Pending::CanStream(uint16_t number) const {
  return stream_ < 0 && (count_ == 0 || (count_ == 1 && cards_[0].number == number));
}

void Pending::StartStream(uint16_t number) {
  if (tags_.empty()) {
    tags_.assign(kFirstTagTable, 0);
    tag_limit_ = kFirstTagTable / 2;
  }
  if (stream_capacity_ < kStreamRoom + kStreamTail) GrowStream(kStreamRoom + kStreamTail);
  Clear();  // the card's earlier change, if any: the new card replaces it
  stream_ = number;
  stream_copy_ = -1;
  stream_count_ = 0;
  stream_size_ = kStreamRoom;
  stream_end_ = 0;
  ++generation_;
  numbers_.Insert(number);
}

void Pending::GrowStream(size_t needed) {
  size_t capacity = std::min(std::max(needed, stream_capacity_ * 2), kMaxStreamBytes);
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (stream_ >= 0) std::memcpy(bigger.get(), stream_bytes_.get(), stream_size_);
  stream_bytes_ = std::move(bigger);
  stream_capacity_ = capacity;
}

bool Pending::FindTag(uint32_t tag, size_t *slot) const {
  const uint64_t *table = tags_.data();
  size_t mask = tags_.size() - 1;
  uint64_t entry = generation_ << 32 | tag;
  for (size_t i = TagSlot(tag, tags_.size());; i = (i + 1) & mask) {
    if (table[i] == entry) return true;
    if (table[i] >> 32 != generation_) {
      *slot = i;
      return false;
    }
  }
}

// A table twice the size, of this stream's tags only.
void Pending::GrowTags() {
  std::vector<uint64_t> old(tags_.size() * 2, 0);
  old.swap(tags_);
  tag_limit_ = static_cast<uint32_t>(tags_.size() / 2);
  size_t slot = 0;
  for (uint64_t entry : old)
    if (entry >> 32 == generation_ && !FindTag(static_cast<uint32_t>(entry), &slot))
      tags_[slot] = entry;
}

// Appends the field to the record being built; false, with nothing done,
// where the general path must take it: a tag written before, or a record
// that would grow past its limits.
bool Pending::StreamWrite(uint32_t tag, const void *data, uint32_t length) {
  // Room first, for the field and for the records that end the batch.  The
  // buffer never holds more than a record's limit allows, so that a field
  // that fits it fits the record.
  size_t needed = stream_size_ + 4 + kMaxVarintLength + length + kStreamTail;
  size_t slot = 0;
  if (needed > stream_capacity_ || stream_count_ >= tag_limit_) {
    if (needed > kMaxStreamBytes || stream_count_ == kMaxStreamCount) return false;
    if (stream_count_ >= tag_limit_) GrowTags();
    // A tag written before goes to the general path, which then needs the
    // memory: the buffer grows only for a new one.
    if (FindTag(tag, &slot)) return false;
    if (needed > stream_capacity_) GrowStream(needed);
  } else if (FindTag(tag, &slot)) {
    return false;
  }
  tags_[slot] = generation_ << 32 | tag;
  char *at = stream_bytes_.get() + stream_size_;
  std::memcpy(at, &tag, 4);
  at += 4;
  at += EncodeVarint(at, uint64_t{length} << 1);
  std::memcpy(at, data, length);
  stream_size_ = static_cast<size_t>(at + length - stream_bytes_.get());
  ++stream_count_;
  return true;
}

void Pending::Unstream() {
  if (stream_ < 0) return;
  uint16_t number = static_cast<uint16_t>(stream_);
  // What may throw comes first; the general state is empty meanwhile.
  Fields fields;
  fields.reserve(stream_count_);
  values_.reserve(stream_count_);
  MakeRoom();
  arena_.assign(stream_bytes_.get(), stream_size_);
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(arena_.data());
  const uint8_t *at = begin + kStreamRoom;
  const uint8_t *end = begin + arena_.size();
  while (at < end) {
    uint32_t tag = 0;
    uint64_t header = 0;
    std::memcpy(&tag, at, 4);
    at += 4;
    GetVarint(&at, end, &header);
    uint32_t length = static_cast<uint32_t>(header >> 1);
    fields.emplace_back(tag, length, values_.size() | kPendingBit);
    values_.push_back({static_cast<uint64_t>(at - begin), kNotWritten});
    at += length;
  }
  stream_ = -1;
  stream_copy_ = -1;
  Card &card = Touch(number, &fields);
  card.present = true;
  card.fresh = true;
  card.copy_source = -1;
  card.version = ++clock_;
}

// Frames the record built where it lies and puts the copy, if any, and the
// commit after it, in the room kept for them.
Pending::Batch Pending::FinishStream() {
  if (stream_end_ == 0)
    stream_end_ = stream_size_;
  else
    stream_size_ = stream_end_;
  char count[kMaxVarintLength];
  size_t count_length = EncodeVarint(count, stream_count_);
  char *bytes = stream_bytes_.get();
  stream_start_ = kStreamRoom - (kFrameSize + 2 + count_length);
  char *frame = bytes + stream_start_;
  frame[9] = static_cast<char>(stream_);
  frame[10] = static_cast<char>(stream_ >> 8);
  std::memcpy(frame + 11, count, count_length);
  SealRecord(frame, kCard, stream_end_ - stream_start_ - kFrameSize);
  char *at = bytes + stream_end_;
  if (stream_copy_ >= 0) {
    at[9] = static_cast<char>(stream_);
    at[10] = static_cast<char>(stream_ >> 8);
    at[11] = static_cast<char>(stream_copy_);
    at[12] = static_cast<char>(stream_copy_ >> 8);
    SealRecord(at, kCopy, 4);
    at += kFrameSize + 4;
  }
  // A commit record is the same bytes every time.
  static const uint32_t kCommitCrc = [] {
    char frame[kFrameSize];
    SealRecord(frame, kCommit, 0);
    return DecodeFixed32(reinterpret_cast<const uint8_t *>(frame));
  }();
  EncodeFixed32(at, kCommitCrc);
  EncodeFixed32(at + 4, 0);
  at[8] = static_cast<char>(kCommit);
  at += kFrameSize;
  return {frame, static_cast<size_t>(at - frame)};
}

}  // namespace zdtm
