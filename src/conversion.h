// The conversion run: boxfill's whole work between its command line and
// its exit status, in a function of its own so that other programs (the
// fuzzer) can run it without a main of their own being renamed.

#ifndef BOXFILL_CONVERSION_H_
#define BOXFILL_CONVERSION_H_

#include <mxml.h>

// The two document trees of the last run, held until the process ends.
extern mxml_node_t *DataTree;
extern mxml_node_t *MapTree;

// Runs boxfill with its command line (argc and argv as main receives
// them) and returns its exit status, 0 or 1.
int RunBoxfill(int argc, char **argv);

#endif  // BOXFILL_CONVERSION_H_
