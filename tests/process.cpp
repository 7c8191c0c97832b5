/*
 * Starts programs for the tests and collects their exit status, output and peak memory, with
 * helpers for files and temporary directories. A Process sends its program's stdout and stderr to
 * files in its own temporary directory, and Wait reads them back once the program has ended. The
 * pid is the state its methods share: it is positive while there is a child to signal or collect,
 * and Wait sets it to -1 afterwards.
 */
#include "process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void WriteFile(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
  if (const char *emulator = std::getenv("BOXFILL_TEST_EMULATOR")) {
    std::istringstream parts(emulator);
    // Splits on whitespace, so no single word can contain a space; an unset variable adds no
    // words.
    for (std::string part; parts >> part;) words.push_back(part);
  }
  return words;
}

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const std::string &cwd, const std::vector<std::string> &env,
                 const std::vector<std::string> &wrapper)
    : capture_(new TempDir) {
  // The wrapper comes first and runs the emulator, if there is one, which in turn runs the
  // program.
  std::vector<std::string> argv(wrapper);
  for (std::string &word : EmulatorWords()) argv.push_back(word);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());

  // The caller's entries precede the inherited ones because getenv in glibc returns the first
  // match, so they override.
  std::vector<std::string> envp(env.begin(), env.end());
  for (char **entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);

  // These pointers lead into the strings of argv and envp, which must stay unchanged until the
  // spawn.
  std::vector<char *> c_argv, c_envp;
  for (std::string &arg : argv) c_argv.push_back(arg.data());
  c_argv.push_back(nullptr);
  for (std::string &entry : envp) c_envp.push_back(entry.data());
  c_envp.push_back(nullptr);

  std::string out_path = capture_->path() + "/out";
  std::string err_path = capture_->path() + "/err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Actions run in order, so the output files are opened before the directory changes and a
  // relative TMPDIR still works.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  int rc = posix_spawnp(&pid_, c_argv[0], &actions, nullptr, c_argv.data(), c_envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

Process::~Process() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Collects the killed child so that it does not stay a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

void Process::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

bool Process::Running() const {
  if (pid_ <= 0) return false;
  // With WNOHANG, waitid also succeeds when the child has not ended; si_pid is then 0.
  siginfo_t info{};
  // WNOWAIT leaves an ended program for Wait to collect.
  if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

ProcessResult Process::Wait(double timeout_seconds) {
  ProcessResult result;
  int wait_status = 0;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  for (;;) {
    struct rusage usage {};
    pid_t done = wait4(pid_, &wait_status, WNOHANG, &usage);
    if (done == pid_) {
      result.max_rss_kb = usage.ru_maxrss;
      break;
    }
    // An interrupted call falls through to the sleep and is tried again.
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() > deadline && !timed_out) {
      // The loop goes on after the kill, since the child must still be collected; the flag makes
      // the kill happen once.
      timed_out = true;
      kill(pid_, SIGKILL);
    }
    usleep(1000);
  }
  pid_ = -1;
  // A timeout takes precedence over the wait status, so the kill above gives -2, while a SIGKILL
  // from elsewhere gives 128 + 9 = 137.
  if (timed_out)
    result.status = -2;
  else if (WIFEXITED(wait_status))
    result.status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status))
    result.status = 128 + WTERMSIG(wait_status);
  result.out = ReadFile(capture_->path() + "/out");
  result.err = ReadFile(capture_->path() + "/err");
  return result;
}

ProcessResult RunProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd, const std::vector<std::string> &env,
                         double timeout_seconds, const std::vector<std::string> &wrapper) {
  // The temporary Process, and its output files, last until Wait has built the result.
  return Process(program, args, cwd, env, wrapper).Wait(timeout_seconds);
}

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/boxfill-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload taking an error code reports failure without throwing, which a destructor must
  // not do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string &name, const std::string &contents) const {
  std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  WriteFile(file.string(), contents);
}

std::string TempDir::Read(const std::string &name) const { return ReadFile(path_ + "/" + name); }
