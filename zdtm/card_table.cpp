// The committed cards' index (see card_table.h).

#include "card_table.h"

#include <algorithm>

#include "format.h"

namespace zdtm {

uint64_t RecordSize(FieldSpan fields) {
  uint64_t size = kFrameSize + 2 + VarintLength(fields.size);
  for (const Field &field : fields)
    size += 4 + VarintLength(uint64_t{field.length()} << 1) + field.length();
  return size;
}

void CardTable::Put(uint16_t number, FieldSpan fields) {
  // Built before the old fields go, which fields may point into.
  std::unique_ptr<Field[]> card(fields.size > 0 ? new Field[fields.size] : nullptr);
  std::copy(fields.begin(), fields.end(), card.get());
  uint64_t size = RecordSize(fields);
  Erase(number);
  cards_[number] = std::move(card);
  counts_[number] = static_cast<uint32_t>(fields.size);
  live_size_ += size;
  present_.Insert(number);
}

void CardTable::Erase(uint16_t number) {
  if (!present_.Contains(number)) return;
  live_size_ -= RecordSize(Get(number));
  cards_[number].reset();
  counts_[number] = 0;
  present_.Erase(number);
}

}  // namespace zdtm
