#include "card_table.h"

#include "format.h"

namespace zdtm {

uint64_t RecordSize(uint16_t, const Fields &fields) {
  uint64_t size = kFrameSize + 2 + VarintLength(fields.size());
  for (const Field &field : fields)
    size += 4 + VarintLength(uint64_t{field.length} << 1) + field.length;
  return size;
}

void CardTable::Put(uint16_t number, Fields fields) {
  Erase(number);
  live_size_ += RecordSize(number, fields);
  cards_[number] = std::make_unique<Fields>(std::move(fields));
  ++count_;
}

void CardTable::Erase(uint16_t number) {
  if (!cards_[number]) return;
  live_size_ -= RecordSize(number, *cards_[number]);
  cards_[number].reset();
  --count_;
}

}  // namespace zdtm
