// A writer for tests that need a second process: opens the box, adds cards
// "card 1" to "card N" the way boxfill does, and leaves without closing the
// box unless told to, as a killed writer would.
//
//   box_writer BOX N [delete-below M] [fork | fork-copy] [close]
//
// delete-below M deletes cards 1 to M-1.  fork forks a child that leaves
// with exit(), the library's destructors run, while the parent waits for
// it; fork-copy's child first adds a card "child" and prints the copy's
// result.  Prints the handle _BoxOpen returned, the result of each copy and
// of the close, and the child's exit status.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box_helpers.h"
#include "zdtm.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  int box = _BoxOpen(argv[1]);
  std::printf("open %d\n", box);
  int count = std::atoi(argv[2]);
  for (int i = 1; i <= count; ++i)
    std::printf("copy %d\n", AddCard(box, "card " + std::to_string(i), std::to_string(i)));
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "delete-below") == 0 && i + 1 < argc) {
      int below = std::atoi(argv[++i]);
      for (int n = 1; n < below; ++n) _CardDelete(box, static_cast<unsigned short>(n));
    } else if (std::strcmp(argv[i], "fork") == 0 || std::strcmp(argv[i], "fork-copy") == 0) {
      std::fflush(stdout);
      // A moment first, so that a sync thread just started is in its
      // delay, not starting: a fork while a thread starts can leave the
      // address sanitizer's allocator locked in the child, whose leak check
      // at exit then never returns.
      usleep(200 * 1000);
      pid_t child = fork();
      if (child == 0) {
        if (std::strcmp(argv[i], "fork-copy") == 0)
          std::printf("child copy %d\n", AddCard(box, "child", "0"));
        std::exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      std::printf("child status %d\n", status);
    } else if (std::strcmp(argv[i], "close") == 0) {
      std::printf("close %d\n", _BoxClose(box));
    }
  }
  std::fflush(stdout);
  _exit(0);
}
