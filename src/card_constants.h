// What every card the converter makes has in common: the scratch card it
// is built on and the field it ends with.  Constants alone, so that a tool
// that must make its cards as the import does takes them without the card
// writer's globals.

#ifndef BOXFILL_CARD_CONSTANTS_H_
#define BOXFILL_CARD_CONSTANTS_H_

// Number of the scratch card every record is built on.
constexpr unsigned short kSystemCard = 0xFF00;

// The field every card ends with, after the record's own: tag "ATTR",
// holding one zero byte.
constexpr char kDTMAttributesTag[4] = {'A', 'T', 'T', 'R'};
constexpr unsigned char kDTMAttributesValue = 0x00;

#endif  // BOXFILL_CARD_CONSTANTS_H_
