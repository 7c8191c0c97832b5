// The short path's record, built in place (see streamed_card.h).

#include "streamed_card.h"

#include <algorithm>
#include <cstring>

#include "format.h"

namespace zdtm {

namespace {

// Room before the card's fields: its frame, number and a count of up to
// three varint bytes.
constexpr size_t kRoom = kFrameSize + 2 + 3;
constexpr uint32_t kMaxCount = (1u << 21) - 1;
// Room after them, kept from the first write on: a kCopy and a kCommit
// record.
constexpr size_t kTail = (kFrameSize + 4) + kFrameSize;
constexpr size_t kFirstTagTable = 64;
// The most the buffer holds: a field that fits it has room in a record of
// kMaxPayload.
constexpr size_t kMaxBytes = kRoom + kMaxPayload - kFieldRoom + 4 + kMaxVarintLength + kTail;

inline size_t TagSlot(uint32_t tag, size_t size) {
  return static_cast<size_t>((uint64_t{tag} * 0x9E3779B97F4A7C15u) >> 40) & (size - 1);
}

void PutNumber(char *at, int number) {
  at[0] = static_cast<char>(number);
  at[1] = static_cast<char>(number >> 8);
}

}  // namespace

void StreamedCard::Start(uint16_t number) {
  if (tags_.empty()) {
    tags_.assign(kFirstTagTable, 0);
    tag_limit_ = kFirstTagTable / 2;
  }
  if (capacity_ < kRoom + kTail) Grow(kRoom + kTail);
  number_ = number;
  copy_ = -1;
  count_ = 0;
  size_ = kRoom;
  end_ = 0;
  ++generation_;
}

void StreamedCard::UndoCopy() {
  copy_ = -1;
  if (end_ != 0) size_ = end_;
  end_ = 0;
}

void StreamedCard::Stop() {
  number_ = -1;
  copy_ = -1;
}

void StreamedCard::Grow(size_t needed) {
  size_t capacity = std::min(std::max(needed, capacity_ * 2), kMaxBytes);
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (number_ >= 0) std::memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = capacity;
}

inline bool StreamedCard::FindTag(uint32_t tag, size_t *slot) const {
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

// A table twice the size, of this card's tags only.
void StreamedCard::GrowTags() {
  std::vector<uint64_t> old(tags_.size() * 2, 0);
  old.swap(tags_);
  tag_limit_ = static_cast<uint32_t>(tags_.size() / 2);
  size_t slot = 0;
  for (uint64_t entry : old)
    if (entry >> 32 == generation_ && !FindTag(static_cast<uint32_t>(entry), &slot))
      tags_[slot] = entry;
}

bool StreamedCard::Write(uint32_t tag, const void *data, uint32_t length) {
  // Room first, for the field and for the records that end the batch.  The
  // buffer never holds more than a record's limit allows, so that a field
  // that fits it fits the record.
  size_t needed = size_ + 4 + kMaxVarintLength + length + kTail;
  if (needed > capacity_ || count_ >= tag_limit_) {
    if (needed > kMaxBytes || count_ == kMaxCount) return false;
    if (count_ >= tag_limit_) GrowTags();
  }
  // A tag written before goes to the general path, which then needs the
  // memory: the buffer grows only for a new one.
  size_t slot = 0;
  if (FindTag(tag, &slot)) return false;
  if (needed > capacity_) Grow(needed);
  tags_[slot] = generation_ << 32 | tag;
  char *at = bytes_.get() + size_;
  std::memcpy(at, &tag, 4);
  at += 4;
  at += EncodeVarint(at, uint64_t{length} << 1);
  std::memcpy(at, data, length);
  size_ = static_cast<size_t>(at + length - bytes_.get());
  ++count_;
  return true;
}

void StreamedCard::Unpack(std::string *arena, Fields *fields,
                          std::vector<PendingValue> *values) const {
  fields->reserve(fields->size() + count_);
  values->reserve(values->size() + count_);
  arena->assign(bytes_.get(), size_);
  const uint8_t *begin = reinterpret_cast<const uint8_t *>(arena->data());
  const uint8_t *at = begin + kRoom;
  const uint8_t *end = begin + arena->size();
  while (at < end) {
    uint32_t tag = 0;
    uint64_t header = 0;
    std::memcpy(&tag, at, 4);
    at += 4;
    GetVarint(&at, end, &header);
    uint32_t length = static_cast<uint32_t>(header >> 1);
    fields->emplace_back(tag, length, values->size() | kPendingBit);
    values->push_back({static_cast<uint64_t>(at - begin), kNotWritten});
    at += length;
  }
}

Batch StreamedCard::Finish() {
  if (end_ == 0)
    end_ = size_;
  else
    size_ = end_;
  char count[kMaxVarintLength];
  size_t count_length = EncodeVarint(count, count_);
  char *bytes = bytes_.get();
  start_ = kRoom - (kFrameSize + 2 + count_length);
  char *frame = bytes + start_;
  PutNumber(frame + 9, number_);
  std::memcpy(frame + 11, count, count_length);
  SealRecord(frame, kCard, end_ - start_ - kFrameSize);
  char *at = bytes + end_;
  if (copy_ >= 0) {
    PutNumber(at + 9, number_);
    PutNumber(at + 11, copy_);
    SealRecord(at, kCopy, 4);
    at += kFrameSize + 4;
  }
  // A commit record is the same bytes every time.
  static const uint32_t kCommitCrc = [] {
    char commit[kFrameSize];
    SealRecord(commit, kCommit, 0);
    return DecodeFixed32(reinterpret_cast<const uint8_t *>(commit));
  }();
  EncodeFixed32(at, kCommitCrc);
  EncodeFixed32(at + 4, 0);
  at[8] = static_cast<char>(kCommit);
  at += kFrameSize;
  return {frame, static_cast<size_t>(at - frame)};
}

void StreamedCard::CommitTo(CardTable *table, uint64_t base) {
  uint16_t number = static_cast<uint16_t>(number_);
  table->PutRecord(number, base, count_, static_cast<uint32_t>(end_ - start_ - kFrameSize));
  if (copy_ >= 0) table->Copy(number, static_cast<uint16_t>(copy_));
  Stop();
  if (capacity_ > (1u << 20)) {
    bytes_.reset();
    capacity_ = 0;
    size_ = 0;
  }
}

}  // namespace zdtm
