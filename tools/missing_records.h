// Finishing an import that stopped part-way: which records of the data the
// box holds already and which not, as ranges of records with their lines,
// and a data file of just the missing ones, with its map beside it under
// the name boxfill looks for, whose import stores each record the box
// lacks, so that afterwards the box holds every record once.  Records are
// matched with cards as a multiset (MatchRecords).

#ifndef TOOLS_MISSING_RECORDS_H_
#define TOOLS_MISSING_RECORDS_H_

#include <string>
#include <vector>

#include "check_input.h"
#include "check_report.h"
#include "duplicate_cards.h"

namespace boxtools {

// Where some records are in the box and some not, notes saying which, as
// ranges of record numbers with their lines: at most a few ranges of each
// unless all is set.
void ReportRecordsInBox(CheckReport *report, const CheckedFile &data,
                        const std::vector<RecordMatch> &matches, const std::string &box_path,
                        bool all);

// What WriteMissingRecords wrote.
struct MissingFiles {
  long records = 0;          // the records written
  std::string map_path;      // the map beside the data file written
  bool map_written = false;  // false when the map there was the data's own already
};

// Writes a data file at out_path of the records of data that matches
// leaves without a card, in the data file's form (its root element's name
// and namespace declarations, the records' names, attributes and values in
// their order, one element each, in record order), and the map file's
// bytes at the map path of out_path, each through a file of its own
// renamed into place, so that neither is ever left half written.  False,
// with nothing left behind and *error set, when a file cannot be written
// or the map path holds another map.
bool WriteMissingRecords(const CheckedFile &data, const CheckedFile &map,
                         const std::vector<RecordMatch> &matches, const std::string &out_path,
                         MissingFiles *written, std::string *error);

}  // namespace boxtools

#endif  // TOOLS_MISSING_RECORDS_H_
