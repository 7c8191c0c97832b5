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
#include <vector>

#include "xml_input.h"

namespace zdtm {
class Box;
}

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

// The box's cards (but the system card, which the import deletes first)
// by a hash of their fields: 8 bytes a card, whatever their values.  Built
// beside the reading of the data, on the thread that opens the box.
using CardIndex = std::vector<uint64_t>;
CardIndex IndexCards(const zdtm::Box &box);

// The records of data (the elements named as the template element, in the
// order the import walks them) whose card, made as the import makes it
// with the values compared where they lie, equals a card of box; index is
// IndexCards's of box.  A hash that matches is confirmed by comparing the
// bytes.
DuplicateCards FindDuplicateCards(const zdtm::Box &box, const CardIndex &index,
                                  const DataElements &data, mxml_node_t *templ);

// The warning's text for found (count > 0): first_place is where the first
// record lies ("list.xml:3"), box_path the box as the user named it.
std::string DescribeDuplicateCards(const DuplicateCards &found, const std::string &first_place,
                                   const std::string &box_path);

#endif  // TOOLS_DUPLICATE_CARDS_H_
