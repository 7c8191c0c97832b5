// The card-box library's result codes as the converter and boxrm read them,
// and the one table of what they say about a code: the card writer's line
// for a failed field write and boxrm's words for a refusal.

#ifndef BOXFILL_RESULT_CODE_H_
#define BOXFILL_RESULT_CODE_H_

// Only the low 16 bits of what a card-box call returns are its result code.
inline unsigned short ResultCode(int result) { return static_cast<unsigned short>(result); }

// The code for a card that is not in the box.
constexpr unsigned short kNoSuchCard = 0x0042;

// The line the card writer prints for a field write that answered code, or
// null for a code that does not count as a failure.
const char *FindWriteErrorLine(unsigned short code);

// boxrm's words for a box that answered code, or null for a code it has no
// words for.
const char *FindCodeWords(unsigned short code);

#endif  // BOXFILL_RESULT_CODE_H_
