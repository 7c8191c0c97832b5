// boxcheck's checks of the map's template and of each record as the import
// would store it: attributes the template lacks, values a card field does
// not hold or other readers see differently, content the import ignores.

#ifndef TOOLS_CHECK_RECORDS_H_
#define TOOLS_CHECK_RECORDS_H_

#include <mxml.h>

#include "check_input.h"
#include "check_report.h"
#include "duplicate_cards.h"

namespace boxtools {

// Problems and warnings of the template element's attributes and tags.
void CheckTemplate(CheckReport *report, const CheckedFile &map, mxml_node_t *templ);

// Walks the records of data as the import does and checks each; returns
// how many there are.  With none, names elements that differ from the
// template's name only in letter case.  fields is LookUpFields's.
long CheckRecords(CheckReport *report, const CheckedFile &data, mxml_node_t *templ,
                  const FieldsByName &fields);

}  // namespace boxtools

#endif  // TOOLS_CHECK_RECORDS_H_
