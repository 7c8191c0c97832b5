// Cards an import would store that its box holds already: the records
// whose card, as the import would write it (the same fields, in the same
// order, with the same bytes), equals a card in the box, the sign of an
// import run a second time.  Where the equal cards are one run of card
// numbers holding one run of records in record order, as a run of the same
// import leaves them, that range of card numbers is given, for boxrm.

#ifndef TOOLS_DUPLICATE_CARDS_H_
#define TOOLS_DUPLICATE_CARDS_H_

#include <mxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "xml_input.h"
#include "zdtm_reader.h"

struct TemplateField;

namespace boxtools {

// The template's field for each of a data file's stored names (by the
// name's address), or null: FindTemplateField's answer for each, looked up
// once, so that the records can be walked on any thread.
using FieldsByName = std::unordered_map<const char *, const TemplateField *>;
FieldsByName LookUpFields(const DataElements &data, mxml_node_t *templ);

// The field for a stored name, or null.
inline const TemplateField *FindField(const FieldsByName &fields, const char *stored_name) {
  auto found = fields.find(stored_name);
  return found != fields.end() ? found->second : nullptr;
}

// The fields of an element's attributes in list order, looked up once for
// each list of names the elements share (most records share the list of
// the record before them).
class ListFields {
 public:
  explicit ListFields(const FieldsByName &fields) : fields_(fields) {}
  const TemplateField *const *Of(const DataElement &element) {
    if (element.attribute_names != list_ || element.attribute_count != count_) {
      list_ = element.attribute_names;
      count_ = element.attribute_count;
      found_.clear();
      for (int i = 0; i < count_; ++i) found_.push_back(FindField(fields_, list_[i]));
    }
    return found_.data();
  }

 private:
  const FieldsByName &fields_;
  const char *const *list_ = nullptr;
  int count_ = -1;
  std::vector<const TemplateField *> found_;
};

// The box's cards (but the system card, which the import deletes first)
// by a hash of their fields: 8 bytes a card, whatever their values.  Built
// beside the reading of the data, on the thread that opens the box.
using CardIndex = std::vector<uint64_t>;
CardIndex IndexCards(const zdtm::reader::Box &box);

// One record, in the order the import walks them: its index among the
// data's elements, and the card of the box equal to the card the import
// would make of it, or -1.
struct RecordMatch {
  size_t element;
  int card;
};

// Matches the records of data (the elements called record_name) with the
// cards of box (indexed by IndexCards), as a multiset: each card stands
// for one record, so two equal records need two equal cards.  A record's
// card is made as the import makes it, its values compared where they
// lie; a hash that matches is confirmed by comparing the bytes.  Where a
// record can go on with the run of cards of the record before it, it
// takes that card; else the lowest equal card not taken.
std::vector<RecordMatch> MatchRecords(const zdtm::reader::Box &box, const CardIndex &index,
                                      const DataElements &data, const FieldsByName &fields,
                                      const char *record_name);

struct DuplicateCards {
  long count = 0;         // records whose card the box holds already
  size_t first = 0;       // the first of them, by its index among the data's elements
  long first_record = 0;  // its record number, from 1
  // Whether the cards that hold them form one range of card numbers, the
  // first record's card first, and if so the range.
  bool one_range = false;
  unsigned first_card = 0;
  unsigned last_card = 0;
};

// The records matched, summed up for the warning.
DuplicateCards SumDuplicateCards(const std::vector<RecordMatch> &matches);

// The warning's text for found (count > 0): first_place is where the first
// record lies ("list.xml:3"), box_path the box as the user named it.
std::string DescribeDuplicateCards(const DuplicateCards &found, const std::string &first_place,
                                   const std::string &box_path);

// A shell word as a user may paste it: a word of other bytes than these
// is quoted.
std::string QuoteForShell(const std::string &word);

}  // namespace boxtools

#endif  // TOOLS_DUPLICATE_CARDS_H_
