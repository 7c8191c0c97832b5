// Standard output with every write checked, for the commands beside the
// converter: output that did not all reach its file is an error, said once
// on standard error, never a success with part of the text.  After a write
// fails nothing more is written.  And the standard streams readied before
// any file is opened.

#ifndef BOXFILL_CHECKED_OUTPUT_H_
#define BOXFILL_CHECKED_OUTPUT_H_

#include <string>

// Called before any file is opened.  A standard output that is closed now
// counts as a write error (EBADF): the text would vanish unnoticed into
// what is put in its place.  Each of standard input, output and error that
// is closed gets /dev/null, so that no file opened later (a box, whatever
// library opens it) takes its descriptor and has messages written into
// it.  False if /dev/null cannot be had there.
bool GuardStandardStreams();

// Writes text to standard output, unless an earlier write failed.  False if
// this write or an earlier one failed.
bool WriteOutput(const std::string &text);

// Flushes and closes standard output.  False, after saying
// "PROGRAM: write error: REASON" on standard error, if any of the text did
// not reach it.
bool CloseOutput(const char *program);

#endif  // BOXFILL_CHECKED_OUTPUT_H_
