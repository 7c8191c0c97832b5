#include "checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The errno of the first write to standard output that failed, or 0.
int OutputError = 0;

// Says the first failure on standard error, if there was one.
bool Report(const char *program) {
  if (OutputError == 0) return true;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(OutputError));
  return false;
}

}  // namespace

void NoteClosedOutput() {
  if (OutputError == 0 && fcntl(STDOUT_FILENO, F_GETFD) < 0) OutputError = EBADF;
}

void ResetOutput() {
  OutputError = 0;
  std::clearerr(stdout);
}

bool GuardStandardStreams() {
  NoteClosedOutput();
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd
    if (null != fd) return false;
  }
  return true;
}

bool WriteOutput(const std::string &text) {
  if (OutputError != 0) return false;
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    OutputError = errno != 0 ? errno : EIO;
  return OutputError == 0;
}

// Called after every line the converter prints, so its cost counts: the
// error flag is read without taking the stream's lock, since only the
// thread that writes standard output calls this (the library's sync
// thread never writes to it).
void NoteOutputError() {
  if (OutputError == 0 && ferror_unlocked(stdout)) OutputError = errno != 0 ? errno : EIO;
}

bool FlushOutput(const char *program) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteOutputError();
  return Report(program);
}

bool CloseOutput(const char *program) {
  errno = 0;
  if (OutputError == 0 && std::ferror(stdout)) OutputError = EIO;
  if (std::fclose(stdout) != 0 && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  return Report(program);
}
