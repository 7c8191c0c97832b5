// Standard output with every write checked, for the commands beside the
// converter: output that did not all reach its file is an error, said once
// on standard error, never a success with part of the text.  After a write
// fails nothing more is written.

#ifndef BOXFILL_CHECKED_OUTPUT_H_
#define BOXFILL_CHECKED_OUTPUT_H_

#include <string>

// Counts a standard output that is closed now as a write error (EBADF).
// Called before any file is opened: opening a box puts /dev/null on a
// closed standard descriptor, where the text would vanish unnoticed.
void CheckOutputOpen();

// Writes text to standard output, unless an earlier write failed.  False if
// this write or an earlier one failed.
bool WriteOutput(const std::string &text);

// Flushes and closes standard output.  False, after saying
// "PROGRAM: write error: REASON" on standard error, if any of the text did
// not reach it.
bool CloseOutput(const char *program);

#endif  // BOXFILL_CHECKED_OUTPUT_H_
