// Cards an import would store that its box holds already (see
// duplicate_cards.h).  A record's card is made as the import makes it: its
// attributes in list order, each the template maps (FindTemplateField)
// written under its tag, a tag written again keeping its place with the
// later value (as _CardWrite does), a value longer than a field holds
// refused, and the ATTR field last.  The box's cards are read through the
// library's reader, their values a piece at a time.

#include "duplicate_cards.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "card_constants.h"
#include "template_table.h"
#include "xml_input.h"
#include "zdtm_reader.h"

namespace boxtools {

namespace {

// The card the import would store for one record: its fields in order,
// each its tag and value.
struct RecordField {
  uint32_t tag;
  const char *data;
  uint32_t length;
};
struct RecordCard {
  std::vector<RecordField> fields;
};

// A write of a tag the card holds already replaces that field's value in
// its place, as _CardWrite does.
void SetRecordField(RecordCard *card, uint32_t tag, const char *data, uint32_t length) {
  for (RecordField &field : card->fields) {
    if (field.tag == tag) {
      field.data = data;
      field.length = length;
      return;
    }
  }
  card->fields.push_back({tag, data, length});
}

void MakeRecordCard(const DataElement &record, ListFields *list_fields, RecordCard *card) {
  card->fields.clear();
  const TemplateField *const *fields = list_fields->Of(record);
  for (int i = 0; i < record.attribute_count; ++i) {
    const TemplateField *field = fields[i];
    if (field == nullptr) continue;  // the write fails: no field
    size_t length = GetDataAttributeValueLength(&record, i);
    if (length > zdtm_reader_longest_value()) continue;  // the library refuses the write
    uint32_t tag;
    std::memcpy(&tag, field->tag, sizeof tag);
    SetRecordField(card, tag, GetDataAttributeValue(&record, i), static_cast<uint32_t>(length));
  }
  uint32_t tag;
  std::memcpy(&tag, kDTMAttributesTag, sizeof tag);
  SetRecordField(card, tag, reinterpret_cast<const char *>(&kDTMAttributesValue), 1);
}

// A hash of a card's fields in order: each field's tag, length and bytes.
uint64_t Mix(uint64_t hash, uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
  return hash ^ (hash >> 29);
}

// A field's bytes as whole words, from its tag and length on: fed a piece
// at a time (each piece but the last a multiple of 8 bytes), the same hash
// as the whole.
uint64_t HashFieldStart(uint64_t hash, uint32_t tag, size_t length) {
  return Mix(hash, uint64_t{length} << 32 | tag);
}

uint64_t HashBytes(uint64_t hash, const char *data, size_t length, bool last) {
  for (; length >= 8; data += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    hash = Mix(hash, word);
  }
  if (!last) return hash;
  uint64_t rest = 0;
  std::memcpy(&rest, data, length);
  return Mix(hash, rest);
}

// The fields in order, then their count.
uint64_t HashRecordCard(const RecordCard &card) {
  uint64_t hash = 0;
  for (const RecordField &field : card.fields)
    hash = HashBytes(HashFieldStart(hash, field.tag, field.length), field.data, field.length, true);
  return Mix(hash, card.fields.size());
}

uint32_t TagOf(const zdtm::reader::Field &field) {
  uint32_t tag;
  std::memcpy(&tag, field.tag, 4);
  return tag;
}

// Reading a box's cards: a cursor over their fields and a buffer for a
// piece of a value, reused from card to card.
struct BoxCards {
  explicit BoxCards(const zdtm::reader::Box &read) : box(read), fields(read), piece(1 << 16) {}
  const zdtm::reader::Box &box;
  zdtm::reader::FieldCursor fields;
  std::vector<char> piece;  // a multiple of 8 bytes
};

// False when the card cannot be read.
bool HashBoxCard(BoxCards *cards, uint16_t number, uint64_t *hash) {
  uint64_t count = 0;
  zdtm::reader::Field field;
  int step;
  *hash = 0;
  cards->fields.Start(number);
  while ((step = cards->fields.Next(&field)) == 1) {
    ++count;
    *hash = HashFieldStart(*hash, TagOf(field), field.length);
    uint32_t at = 0;
    do {
      long got = cards->box.Read(field, at, cards->piece.data(), cards->piece.size());
      if (got < 0) return false;
      at += static_cast<uint32_t>(got);
      *hash = HashBytes(*hash, cards->piece.data(), static_cast<size_t>(got), at == field.length);
    } while (at < field.length);
  }
  *hash = Mix(*hash, count);
  return step == 0;
}

bool EqualsBoxCard(BoxCards *cards, uint16_t number, const RecordCard &record) {
  cards->fields.Start(number);
  zdtm::reader::Field field;
  for (const RecordField &wanted : record.fields) {
    if (cards->fields.Next(&field) != 1 || TagOf(field) != wanted.tag ||
        field.length != wanted.length ||
        cards->box.ValueEquals(field, wanted.data, wanted.length) != 1)
      return false;
  }
  return cards->fields.Next(&field) == 0;
}

// The box's cards by hash: each entry a card's hash with its low 16 bits
// replaced by its number, sorted, so that the cards of one hash lie
// together in number order, in 8 bytes a card.
constexpr uint64_t kNumberBits = 0xFFFF;

CardIndex IndexCardsOf(BoxCards *cards) {
  CardIndex index;
  for (long n = cards->box.NextCard(-1); n >= 0; n = cards->box.NextCard(n)) {
    uint64_t hash = 0;
    const uint16_t number = static_cast<uint16_t>(n);
    if (number != ZDTM_READER_SYSTEM_CARD && HashBoxCard(cards, number, &hash))
      index.push_back((hash & ~kNumberBits) | number);
  }
  std::sort(index.begin(), index.end());
  return index;
}

// boxrm's operands for the box at path and a range, to paste into a shell:
// a path that boxrm would take for an option comes after "--".
std::string FormatBoxrmOperands(const std::string &path, const std::string &range) {
  return (!path.empty() && path[0] == '-' ? "-- " : "") + QuoteForShell(path) + " " + range;
}

}  // namespace

CardIndex IndexCards(const zdtm::reader::Box &box) {
  BoxCards cards(box);
  return IndexCardsOf(&cards);
}

FieldsByName LookUpFields(const DataElements &data, mxml_node_t *templ) {
  FieldsByName fields;
  for (const char *name : data.names) fields.emplace(name, FindTemplateField(templ, name));
  return fields;
}

std::vector<RecordMatch> MatchRecords(const zdtm::reader::Box &box, const CardIndex &index,
                                      const DataElements &data, const FieldsByName &fields,
                                      const char *record_name) {
  std::vector<RecordMatch> matches;
  std::vector<bool> taken(kNumberBits + 1, false);
  BoxCards cards(box);
  RecordCard record_card;
  ListFields list_fields(fields);
  int last_card = -1;  // the card of the record before, if it had one
  const size_t end = data.elements.size();
  const char *stored_name = FindDataName(data, record_name);
  for (size_t record = FindNextDataRecord(data, 0, stored_name); record < end;
       record = FindNextDataRecord(data, record + 1, stored_name)) {
    int card = -1;
    if (!index.empty()) {
      MakeRecordCard(data.elements[record], &list_fields, &record_card);
      uint64_t hash = HashRecordCard(record_card) & ~kNumberBits;
      auto next = static_cast<uint64_t>(last_card + 1);
      if (last_card >= 0 && next <= kNumberBits && !taken[next] &&
          std::binary_search(index.begin(), index.end(), hash | next) &&
          EqualsBoxCard(&cards, static_cast<uint16_t>(next), record_card))
        card = static_cast<int>(next);
      for (auto at = std::lower_bound(index.begin(), index.end(), hash);
           card < 0 && at != index.end() && (*at & ~kNumberBits) == hash; ++at) {
        auto candidate = static_cast<uint16_t>(*at & kNumberBits);
        if (!taken[candidate] && EqualsBoxCard(&cards, candidate, record_card)) card = candidate;
      }
      if (card >= 0) taken[static_cast<size_t>(card)] = true;
    }
    matches.push_back({record, card});
    last_card = card;
  }
  return matches;
}

DuplicateCards SumDuplicateCards(const std::vector<RecordMatch> &matches) {
  DuplicateCards found;
  bool one_range = true;
  long last_record = 0;
  unsigned last_card = 0;
  long number = 0;
  for (const RecordMatch &match : matches) {
    ++number;
    if (match.card < 0) continue;
    auto card = static_cast<unsigned>(match.card);
    if (found.count == 0) {
      found.first = match.element;
      found.first_record = number;
      found.first_card = card;
    } else if (card != last_card + 1 || number != last_record + 1) {
      one_range = false;
    }
    ++found.count;
    last_card = card;
    last_record = number;
  }
  found.one_range = found.count > 0 && one_range;
  found.last_card = last_card;
  return found;
}

std::string QuoteForShell(const std::string &word) {
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./+-,:@%=", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string DescribeDuplicateCards(const DuplicateCards &found, const std::string &first_place,
                                   const std::string &box_path) {
  bool one = found.count == 1;
  std::string text =
      one ? "1 record would store a card equal to one already in the box, at " + first_place
          : std::to_string(found.count) +
                " records would store cards equal to cards already in the box, the first at " +
                first_place;
  text += " (record " + std::to_string(found.first_record) + ")";
  if (!found.one_range) return text;
  std::string range = std::to_string(found.first_card);
  if (found.last_card != found.first_card) range += "-" + std::to_string(found.last_card);
  return text + ": " + (one ? "card " + range + " holds it" : "cards " + range + " hold them") +
         (one ? "; if an earlier run stored it, boxrm "
              : " in record order; if an earlier run "
                "stored them, boxrm ") +
         FormatBoxrmOperands(box_path, range) + " undoes it";
}

}  // namespace boxtools
