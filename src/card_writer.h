// The card writer: turns one record element into one new card of the box.
//
// A record is assembled on the system card (number 0xFF00), one field per
// attribute plus a one-byte "ATTR" field, then copied to a new card of its
// own; the system card is deleted again.  The operations answer 1 for
// success and 0 for failure; the driver prints its own line for a failure.

#ifndef BOXFILL_CARD_WRITER_H_
#define BOXFILL_CARD_WRITER_H_

#include <mxml.h>

#include "card_box.h"
#include "card_constants.h"
#include "xml_input.h"

// The card key: names one field of one card.  Handed to the library by
// address, so its layout is fixed byte for byte.
struct CardKey {
  unsigned char number[2];  // card number, low byte first
  char tag[4];              // field tag, no terminator
  unsigned char unused[2];  // always zero
};
static_assert(sizeof(CardKey) == 8, "the card key is eight bytes");

extern CardKey Card;
extern unsigned short CardID;
extern int BoxHandle;

int CreateSystemCard();
int WriteAttribute(const DataElement *record, mxml_node_t *templ, const char *name);
int WriteDTMAttributes();
int CreateCard();
int CloseDTM();

#endif  // BOXFILL_CARD_WRITER_H_
