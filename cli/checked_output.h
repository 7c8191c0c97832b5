// Standard output with every write checked: output that did not all reach
// its file is an error, said once on standard error, never a success with
// part of the text.  glibc drops its buffer after a failed write and a
// later flush succeeds, so every write is looked at, and the first
// failure's reason kept.  And the standard streams readied before any file
// is opened.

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

// Counts a standard output that is closed now as a write error (EBADF),
// as GuardStandardStreams does, but leaves the descriptors as they are.
void NoteClosedOutput();

// Forgets an earlier failure, and standard output's error flag, for a run
// that starts anew in the same process.
void ResetOutput();

// Writes text to standard output, unless an earlier write failed.  False if
// this write or an earlier one failed.
bool WriteOutput(const std::string &text);

// Notes a failed write after text written to standard output by stdio's
// own calls (printf): its reason is errno, which the caller set to 0
// before them.  Only from the thread that writes standard output.
void NoteOutputError();

// Flushes standard output, leaving it open.  False, after saying
// "PROGRAM: write error: REASON" on standard error, if any of the text did
// not reach it.
bool FlushOutput(const char *program);

// Flushes and closes standard output.  False, after saying
// "PROGRAM: write error: REASON" on standard error, if any of the text did
// not reach it.
bool CloseOutput(const char *program);

#endif  // BOXFILL_CHECKED_OUTPUT_H_
