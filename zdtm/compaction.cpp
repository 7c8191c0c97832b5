// Compaction: the committed cards written afresh (see compaction.h).

#include "compaction.h"

#include <sys/file.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "box_file.h"
#include "format.h"
#include "log_writer.h"
#include "record_codec.h"
#include "test_hooks.h"

namespace zdtm {

namespace {

// Where compaction put the values that listed cards use, which the later
// ones refer to instead of storing them again: old offset to new, or
// kNotWritten until the first card holding the value is written.
using Moved = std::unordered_map<uint64_t, uint64_t>;

// Writes buffer at *written in fd, then empties it and moves *written on.
int WriteOut(int fd, std::string *buffer, uint64_t *written) {
  if (int error = WriteAt(fd, buffer->data(), buffer->size(), *written)) return error;
  if (!ZDTM_HOOK_COMPACT_WRITE()) return errno;
  *written += buffer->size();
  buffer->clear();
  return 0;
}

// The values of the listed cards, each not yet written.
int ListedValues(const CardTable &cards, Moved *moved) {
  Fields fields;
  int error = 0;
  cards.ForEachCard([&](uint16_t number) {
    if (cards.RecordOf(number) != CardTable::kNoRecord) return true;
    error = cards.Fields(number, &fields);
    for (const Field &field : fields) moved->emplace(field.offset(), kNotWritten);
    return error == 0;
  });
  return error;
}

// Appends a committed card as a kCard record to out, which is to be
// written at base: its values read through bytes and put inline, but for
// those already written (in moved).
int EncodeLiveCard(const CardTable &cards, const ByteSource &bytes, uint16_t number, uint64_t base,
                   std::string *out, Moved *moved) {
  Fields card;
  if (int error = cards.Fields(number, &card)) return error;
  std::string arena;
  std::vector<Field> local;
  std::vector<PendingValue> values;
  std::vector<uint64_t> old_offsets;
  local.reserve(card.size());
  for (const Field &field : card) {
    auto to = moved->find(field.offset());
    if (to != moved->end() && to->second != kNotWritten) {
      local.emplace_back(field.tag, field.length(), to->second);
      continue;
    }
    const size_t at = arena.size();
    arena.resize(at + field.length());
    if (int error =
            bytes.Copy(field.offset(), field.length(), reinterpret_cast<uint8_t *>(&arena[at])))
      return error;
    local.emplace_back(field.tag, field.length(), values.size() | kPendingBit);
    values.push_back({at, kNotWritten});
    old_offsets.push_back(field.offset());
  }
  std::vector<const Field *> fields;
  for (const Field &field : local) fields.push_back(&field);
  EncodeFields(out, base, kCard, number, fields, arena, &values);
  for (size_t i = 0; i < values.size(); ++i) {
    auto to = moved->find(old_offsets[i]);
    if (to != moved->end()) to->second = values[i].file_offset;
  }
  return 0;
}

// Writes a box of cards to fd, each value once: a card that shares its
// record with an earlier one is written as a copy of it, and a listed
// card's value already written is a reference.  Its header, written last,
// names its end as durable.
int WriteLiveCards(const CardTable &cards, const ByteSource &bytes, int fd) {
  std::string buffer = EncodeHeader(kHeaderSize);
  uint64_t written = 0;
  Moved moved;
  if (int error = ListedValues(cards, &moved)) return error;
  std::unordered_map<uint64_t, uint16_t> first_with_record;
  int error = 0;
  cards.ForEachCard([&](uint16_t number) {
    uint64_t record = cards.RecordOf(number);
    if (record != CardTable::kNoRecord) {
      auto first = first_with_record.emplace(record, number);
      if (!first.second) {
        EncodeCopy(&buffer, first.first->second, number);
        return true;
      }
    }
    error = EncodeLiveCard(cards, bytes, number, written, &buffer, &moved);
    if (error == 0 && buffer.size() > (1u << 20)) error = WriteOut(fd, &buffer, &written);
    return error == 0;
  });
  if (error != 0) return error;
  EncodeCommit(&buffer);
  if (int error = WriteOut(fd, &buffer, &written)) return error;
  std::string header = EncodeHeader(written);
  return WriteAt(fd, header.data(), header.size(), 0);
}

}  // namespace

int RewriteBox(const std::string &path, int box_fd, const CardTable &cards, const ByteSource &bytes,
               int *fd) {
  Replacement replacement;
  if (int error = replacement.Begin(path, box_fd)) return error;
  if (int error = WriteLiveCards(cards, bytes, replacement.fd())) return error;
  if (flock(replacement.fd(), LOCK_EX | LOCK_NB) != 0) return errno;
  if (int error = replacement.SwapIn()) return error;
  *fd = replacement.Release();
  return 0;
}

}  // namespace zdtm
