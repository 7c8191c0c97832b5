#include "checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The errno of the first write to standard output that failed, or 0.
// glibc drops the buffer after a failed write, and a later flush then
// succeeds: only checking every write catches the loss.
int OutputError = 0;

}  // namespace

bool GuardStandardStreams() {
  if (OutputError == 0 && fcntl(STDOUT_FILENO, F_GETFD) < 0) OutputError = EBADF;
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

bool CloseOutput(const char *program) {
  errno = 0;
  if (OutputError == 0 && std::ferror(stdout)) OutputError = EIO;
  if (std::fclose(stdout) != 0 && OutputError == 0) OutputError = errno != 0 ? errno : EIO;
  if (OutputError == 0) return true;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(OutputError));
  return false;
}
