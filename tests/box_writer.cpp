// A writer for tests that need a second process: opens the box, adds cards
// "card 1" to "card N" the way boxfill does, and leaves without closing the
// box unless told to, as a killed writer would.
//
//   box_writer BOX N [delete-below M] [fork] [fork-calls] [more K] [close]
//
// delete-below M deletes cards 1 to M-1.  fork forks a child that leaves
// with exit(), the library's destructors run, while the parent waits for
// it.  fork-calls forks a child that makes every call on the parent's box
// (a system card created and written, copied, deleted, the box closed and
// opened again) and prints their results on a line "child ..." before it
// leaves with exit().  more K adds K cards more, numbered on.  Prints the
// handle _BoxOpen returned, the result of each copy and of the close, and
// the child's exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box_helpers.h"
#include "zdtm.h"

namespace {

// The results of every call a forked child makes on its parent's box.
void CallFromChild(int box, const char *path) {
  TestKey key(0xFF00, "NAME");
  int create = _CardCreate(box, key.bytes);
  int write = _CardWrite(box, key.bytes, "child", 5);
  unsigned short number = 0;
  int copy = _CardCopy(box, 0xFF00, &number);
  int remove = _CardDelete(box, 0xFF00);
  int close = _BoxClose(box);
  int open = _BoxOpen(path);
  std::printf("child %d %d %d %d %d %d\n", create, write, copy, remove, close, open);
  std::fflush(stdout);
}

// A moment first, so that a sync thread just started is in its delay, not
// starting: a fork while a thread starts can leave the address sanitizer's
// allocator locked in the child, whose leak check at exit then never
// returns.  The child's exit status is printed.
template <typename Child>
void Fork(Child child) {
  std::fflush(stdout);
  usleep(200 * 1000);
  pid_t pid = fork();
  if (pid == 0) {
    child();
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("child status %d\n", status);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  int box = _BoxOpen(argv[1]);
  std::printf("open %d\n", box);
  int count = std::atoi(argv[2]);
  int added = 0;
  auto add = [&](int cards) {
    for (int i = 0; i < cards; ++i, ++added)
      std::printf("copy %d\n",
                  AddCard(box, "card " + std::to_string(added + 1), std::to_string(added + 1)));
  };
  add(count);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "delete-below") == 0 && i + 1 < argc) {
      int below = std::atoi(argv[++i]);
      for (int n = 1; n < below; ++n) _CardDelete(box, static_cast<unsigned short>(n));
    } else if (std::strcmp(argv[i], "fork") == 0) {
      Fork([] {});
    } else if (std::strcmp(argv[i], "fork-calls") == 0) {
      Fork([&] { CallFromChild(box, argv[1]); });
    } else if (std::strcmp(argv[i], "more") == 0 && i + 1 < argc) {
      add(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "close") == 0) {
      std::printf("close %d\n", _BoxClose(box));
    }
  }
  std::fflush(stdout);
  _exit(0);
}
