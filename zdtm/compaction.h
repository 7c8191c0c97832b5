// Compaction: a box's committed cards written afresh to a new file that
// then takes the box's place, each card as one record (or as a copy of the
// card whose record it shares) and each stored value once.  The old box
// stays as it is on any failure, a full disk or otherwise.

#ifndef ZDTM_COMPACTION_H_
#define ZDTM_COMPACTION_H_

#include <string>

#include "card_table.h"

namespace zdtm {

// Writes cards, whose records and values are read through bytes, to a new
// file beside the box open at box_fd (at the resolved path path), locks it
// and swaps it in for the box; *fd gets the new file's descriptor.  Only
// for the holder of the box's lock.  Returns 0 or an errno value: EMLINK
// when the box has other hard links, ESTALE when path no longer names it.
int RewriteBox(const std::string &path, int box_fd, const CardTable &cards, const ByteSource &bytes,
               int *fd);

}  // namespace zdtm

#endif  // ZDTM_COMPACTION_H_
