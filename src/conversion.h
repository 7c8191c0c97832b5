// The conversion run: boxfill's whole work between its command line and
// its exit status, in a function of its own so that other programs (the
// fuzzer) can run it without a main of their own being renamed.

#ifndef BOXFILL_CONVERSION_H_
#define BOXFILL_CONVERSION_H_

#include <mxml.h>

#include "xml_input.h"

// The data file's elements and the map tree of the last run, held until
// the process ends.
extern DataElements DataFile;
extern mxml_node_t *MapTree;

// Runs boxfill with its command line (argc and argv as main receives
// them) and returns its exit status, 0 or 1.
int RunBoxfill(int argc, char **argv);

#endif  // BOXFILL_CONVERSION_H_
