// Runs a program and writes its peak resident memory, in KiB, to a file:
//   peak_rss RESULT PROGRAM [ARG]...
// exiting as the program does (128 + the signal's number if one ended it).
// A program started straight from a large process counts that process's
// memory as its own (Linux carries the peak across exec), so a test that
// measures a program starts it through this small one, whose fork is small.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss RESULT PROGRAM [ARG]...\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("peak_rss: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  pid_t done;
  while ((done = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (done != pid) {
    std::perror("peak_rss: wait4");
    return 2;
  }
  std::FILE *result = std::fopen(argv[1], "w");
  if (result == nullptr || std::fprintf(result, "%ld\n", usage.ru_maxrss) < 0 ||
      std::fclose(result) != 0) {
    std::perror("peak_rss: result");
    return 2;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
