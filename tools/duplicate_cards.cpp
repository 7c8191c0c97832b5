// Cards an import would store that its box holds already (see
// duplicate_cards.h).  A record's card is made as the import makes it: its
// attributes in list order, each the template maps (FindTemplateField)
// written under its tag, a tag written again keeping its place with the
// later value (zdtm::SetField, the library's own rule), a value longer
// than a field holds refused, and the ATTR field last.  The box's cards
// are read through the library's reader.

#include "duplicate_cards.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "box.h"
#include "box_probe.h"
#include "card_writer.h"
#include "record_codec.h"
#include "template_table.h"
#include "xml_input.h"

namespace {

// The card the import would store for one record: its fields, each
// Field's offset indexing values.
struct RecordCard {
  zdtm::Fields fields;
  std::vector<std::pair<const char *, uint32_t>> values;
};

void SetRecordField(RecordCard *card, uint32_t tag, const char *data, uint32_t length) {
  card->values.emplace_back(data, length);
  zdtm::SetField(&card->fields, zdtm::Field(tag, length, card->values.size() - 1));
}

void MakeRecordCard(const DataElement &record, ListFields *list_fields, RecordCard *card) {
  card->fields.clear();
  card->values.clear();
  const TemplateField *const *fields = list_fields->Of(record);
  for (int i = 0; i < record.attribute_count; ++i) {
    const TemplateField *field = fields[i];
    if (field == nullptr) continue;  // the write fails: no field
    size_t length = GetDataAttributeValueLength(&record, i);
    if (length > zdtm::LongestValue()) continue;  // the library refuses the write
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

uint64_t HashField(uint64_t hash, uint32_t tag, const char *data, size_t length) {
  hash = Mix(hash, uint64_t{length} << 32 | tag);
  for (; length >= 8; data += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    hash = Mix(hash, word);
  }
  uint64_t rest = 0;
  std::memcpy(&rest, data, length);
  return Mix(hash, rest);
}

uint64_t HashRecordCard(const RecordCard &card) {
  uint64_t hash = card.fields.size();
  for (const zdtm::Field &field : card.fields) {
    const auto &value = card.values[field.offset()];
    hash = HashField(hash, field.tag, value.first, value.second);
  }
  return hash;
}

// A card of the box as its fields and values; reuses its buffers from card
// to card.  False when the card cannot be read.
struct BoxCard {
  zdtm::Fields fields;
  std::string value;
};

bool HashBoxCard(const zdtm::Box &box, uint16_t number, BoxCard *card, uint64_t *hash) {
  if (!box.CardFields(number, &card->fields)) return false;
  *hash = card->fields.size();
  for (const zdtm::Field &field : card->fields) {
    if (!box.ReadValue(field, &card->value)) return false;
    *hash = HashField(*hash, field.tag, card->value.data(), card->value.size());
  }
  return true;
}

bool EqualsBoxCard(const zdtm::Box &box, uint16_t number, const RecordCard &record, BoxCard *card) {
  if (!box.CardFields(number, &card->fields) || card->fields.size() != record.fields.size())
    return false;
  for (size_t i = 0; i < record.fields.size(); ++i) {
    const zdtm::Field &field = card->fields[i];
    const auto &value = record.values[record.fields[i].offset()];
    if (field.tag != record.fields[i].tag || field.length() != value.second) return false;
    if (!box.ReadValue(field, &card->value) ||
        std::memcmp(card->value.data(), value.first, value.second) != 0)
      return false;
  }
  return true;
}

// The box's cards by hash: each entry a card's hash with its low 16 bits
// replaced by its number, sorted, so that the cards of one hash lie
// together in number order, in 8 bytes a card.
constexpr uint64_t kNumberBits = 0xFFFF;

}  // namespace

CardIndex IndexCards(const zdtm::Box &box) {
  CardIndex index;
  BoxCard card;
  box.cards().ForEachCard([&](uint16_t number) {
    uint64_t hash = 0;
    if (number != kSystemCard && HashBoxCard(box, number, &card, &hash))
      index.push_back((hash & ~kNumberBits) | number);
  });
  std::sort(index.begin(), index.end());
  return index;
}

namespace {

// boxrm's operands for the box at path and a range, to paste into a shell:
// a path that boxrm would take for an option comes after "--".
std::string FormatBoxrmOperands(const std::string &path, const std::string &range) {
  return (!path.empty() && path[0] == '-' ? "-- " : "") + QuoteForShell(path) + " " + range;
}

}  // namespace

FieldsByName LookUpFields(const DataElements &data, mxml_node_t *templ) {
  FieldsByName fields;
  for (const char *name : data.names) fields.emplace(name, FindTemplateField(templ, name));
  return fields;
}

std::vector<RecordMatch> MatchRecords(const zdtm::Box &box, const CardIndex &index,
                                      const DataElements &data, const FieldsByName &fields,
                                      const char *record_name) {
  std::vector<RecordMatch> matches;
  std::vector<bool> taken(kNumberBits + 1, false);
  RecordCard record_card;
  BoxCard box_card;
  int last_card = -1;  // the card of the record before, if it had one
  const size_t end = data.elements.size();
  const char *stored_name = FindDataName(data, record_name);
  ListFields list_fields(fields);
  for (size_t record = FindNextDataRecord(data, 0, stored_name); record < end;
       record = FindNextDataRecord(data, record + 1, stored_name)) {
    int card = -1;
    if (!index.empty()) {
      MakeRecordCard(data.elements[record], &list_fields, &record_card);
      uint64_t hash = HashRecordCard(record_card) & ~kNumberBits;
      auto next = static_cast<uint64_t>(last_card + 1);
      if (last_card >= 0 && next <= kNumberBits && !taken[next] &&
          std::binary_search(index.begin(), index.end(), hash | next) &&
          EqualsBoxCard(box, static_cast<uint16_t>(next), record_card, &box_card))
        card = static_cast<int>(next);
      for (auto at = std::lower_bound(index.begin(), index.end(), hash);
           card < 0 && at != index.end() && (*at & ~kNumberBits) == hash; ++at) {
        auto candidate = static_cast<uint16_t>(*at & kNumberBits);
        if (!taken[candidate] && EqualsBoxCard(box, candidate, record_card, &box_card))
          card = candidate;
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
