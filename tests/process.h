// Helpers for tests that run the project's programs as processes.

#ifndef BOXFILL_TESTS_PROCESS_H_
#define BOXFILL_TESTS_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
  long max_rss_kb = 0;  // the program's peak resident memory, in KiB
};

class TempDir;

// A program started with args in directory cwd, with extra "NAME=value"
// entries added to the environment.  When BOXFILL_TEST_EMULATOR is set (a
// command, its words separated by spaces), the program is started through
// it; a wrapper command (such as a shell that sets limits) comes before
// both.
class Process {
 public:
  Process(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
          const std::vector<std::string> &env = {}, const std::vector<std::string> &wrapper = {});
  ~Process();

  void Kill(int signal);
  // Whether the program is still running; Wait collects it all the same.
  bool Running() const;
  // Waits for the program to end, for at most timeout_seconds; one that
  // takes longer is killed and reported with status -2.
  ProcessResult Wait(double timeout_seconds = 300);

 private:
  pid_t pid_ = -1;
  std::unique_ptr<TempDir> capture_;
};

// The words of BOXFILL_TEST_EMULATOR, which a program the test starts
// itself through another goes through; none when it is not set.
std::vector<std::string> EmulatorWords();

// Starts a Process and waits for it.
ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, const std::vector<std::string> &env = {},
                         double timeout_seconds = 300,
                         const std::vector<std::string> &wrapper = {});

// The contents of the file at path, or "" if there is none.
std::string ReadFile(const std::string &path);
// Makes the file at path hold contents.
void WriteFile(const std::string &path, const std::string &contents);

// A fresh directory that is removed with everything in it when the object
// goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // Writes contents to the file at relative path name, making directories.
  void Write(const std::string &name, const std::string &contents) const;
  // The contents of the file at relative path name, or "" if there is none.
  std::string Read(const std::string &name) const;

 private:
  std::string path_;
};

#endif  // BOXFILL_TESTS_PROCESS_H_
