// Cards an import would store that its box holds already: the records
// whose card, as the import would write it (the same fields, in the same
// order, with the same bytes), equals a card in the box, the sign of an
// import run a second time.  Where the equal cards are one run of card
// numbers holding one run of records in record order, as a run of the same
// import leaves them, that range of card numbers is given, for boxrm.

#ifndef TOOLS_DUPLICATE_CARDS_H_
#define TOOLS_DUPLICATE_CARDS_H_

#include <mxml.h>

#include <string>

#include "zdtm_reader.h"

struct DuplicateCards {
  long count = 0;                // records whose card the box holds already
  mxml_node_t *first = nullptr;  // the first of them, in document order
  long first_record = 0;         // its record number, from 1
  // Whether the cards that hold them form one range of card numbers, the
  // first record's card first, and if so the range.
  bool one_range = false;
  unsigned first_card = 0;
  unsigned last_card = 0;
};

// The records of the data tree (the record elements of the template
// element, walked as the import walks them) whose card equals a card of
// box.  The system card does not count: the import deletes it first.
// Memory beyond the reader's own grows with the box's number of cards, not
// with their bytes: each card is kept as a hash of its fields, and a hash
// that matches is confirmed by comparing the bytes in place, a piece at a
// time.
DuplicateCards FindDuplicateCards(const zdtm::reader::Box &box, mxml_node_t *data_tree,
                                  mxml_node_t *templ);

// The warning's text for found (count > 0): first_place is where the first
// record lies ("list.xml:3"), box_path the box as the user named it.
std::string DescribeDuplicateCards(const DuplicateCards &found, const std::string &first_place,
                                   const std::string &box_path);

#endif  // TOOLS_DUPLICATE_CARDS_H_
