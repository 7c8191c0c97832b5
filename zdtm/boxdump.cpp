// boxdump: prints every card of a box, in ascending card number.
//
//   card 1
//     NAME "John Smith"
//     ATTR "\x00"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "box.h"
#include "dump_format.h"

namespace {

// Prints a whole box as text through one growing buffer: Dump opens the box read-only, has
// AppendCard add text for one card number after another, and writes the buffer out whenever it
// passes 64 KiB. The exit status is 0 for a full dump, 1 for a failure and 2 for wrong usage.
int Dump(const char *path) {
  zdtm::OpenError error;
  std::unique_ptr<zdtm::Box> box =
      zdtm::Box::Open(path, zdtm::Box::kReadOnly, &error);
  if (!box) {
    std::fprintf(stderr, "boxdump: %s: %s\n", path, error.message.c_str());
    return 1;
  }
  std::string out;
  // A uint16_t counter would wrap from 0xFFFF to 0 and never end the loop.
  for (unsigned number = 0; number <= 0xFFFF; ++number) {
    if (!zdtm::AppendCard(*box, static_cast<uint16_t>(number), &out)) {
      std::fprintf(stderr, "boxdump: %s: cannot read: %s\n", path, std::strerror(errno));
      return 1;
    }
    if (out.size() > (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "boxdump: %s: cannot write: %s\n", path, std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: boxdump BOX\n", stderr);
    return 2;
  }
  return Dump(argv[1]);
}
