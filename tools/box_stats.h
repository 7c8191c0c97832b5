// A box's figures, as boxdump --stats shows them: how many cards and fields
// it holds, how many card numbers are free, and how much of its file is
// dead.

#ifndef TOOLS_BOX_STATS_H_
#define TOOLS_BOX_STATS_H_

#include <string>

#include "zdtm_reader.h"

namespace zdtm {

// The figures are the reader's (zdtm_reader_figures): one "name: value"
// line per figure.
std::string FormatStats(const zdtm_box_figures &stats);

}  // namespace zdtm

#endif  // TOOLS_BOX_STATS_H_
