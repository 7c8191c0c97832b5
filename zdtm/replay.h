// Replaying a box's log: its records read batch by batch and each whole
// batch applied, in order, to the committed cards; a batch without its
// commit record counts for nothing.

#ifndef ZDTM_REPLAY_H_
#define ZDTM_REPLAY_H_

#include <cstdint>
#include <string>

#include "card_table.h"
#include "log_reader.h"
#include "open_error.h"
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

// Reads a box's header from bytes into *header and replays its log into
// *table (which reads through bytes meanwhile); *end gets the end of the
// last committed batch.  False, with *error set ("not a box", "corrupt at
// byte offset N"), when the box is refused.  When the meta slot in force
// names an end inside a record, the other slot's end is tried.
bool ReplayBox(const ByteSource &bytes, CardTable *table, uint64_t *end, Header *header,
               OpenError *error);

}  // namespace zdtm

#endif  // ZDTM_REPLAY_H_
