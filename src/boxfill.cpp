// boxfill: stores every record of an XML data file as a new card of a box.
//
//   boxfill filename.xml dtm-filename.box
//
// The map file, found by a name made from the data file's, names the record
// element and gives each attribute its field tag.  The run itself is
// RunBoxfill's.

#include "conversion.h"

int main(int argc, char **argv) { return RunBoxfill(argc, argv); }
