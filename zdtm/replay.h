// Replaying a box's log: its records read batch by batch and each whole
// batch applied, in order, to the committed cards; a batch without its
// commit record counts for nothing.

#ifndef ZDTM_REPLAY_H_
#define ZDTM_REPLAY_H_

#include <cstdint>

#include "card_table.h"
#include "log_reader.h"
#include "record_codec.h"

namespace zdtm {

// Applies one committed record to the table; false if its payload does not
// parse or does not make sense there (a record that checks out but names a
// missing card).  The table reads the fields of earlier records through
// its source.
// spans holds the values written inline before the record (ParseFields).
bool Apply(const Record &record, CardTable *table, ValueSpans *spans);

// Applies every committed batch that reader reads to table; *end gets the
// end of the last one.  False, with *corrupt set to where, when the log is
// corrupt or a record cannot be applied.
bool ReplayLog(LogReader *reader, CardTable *table, uint64_t *end, uint64_t *corrupt);

}  // namespace zdtm

#endif  // ZDTM_REPLAY_H_
