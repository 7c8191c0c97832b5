// Reads arbitrary bytes as a data file both ways, as a tree and as a
// stream, and stops at the first file on which the two readings differ:
// what Mini-XML builds, complains of or refuses must be what the stream
// reading keeps, in whichever version of Mini-XML is installed.  The tree,
// built through Mini-XML's SAX load, must be the one its plain load builds.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reading_compare.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // On /dev/shm where there is one: the file is written at every input.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/reading-fuzz-" + std::to_string(getpid()) + ".xml";
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  std::string tree = DescribeTreeReading(path);
  std::string stream = DescribeStreamReading(path);
  if (tree != stream) {
    std::fprintf(stderr, "the readings differ\n-- tree:\n%s-- stream:\n%s", tree.c_str(),
                 stream.c_str());
    std::abort();
  }
  std::string plain, ours;
  if (DescribePlainAndTreeLoads(path, &plain, &ours) && plain != ours) {
    std::fprintf(stderr, "the tree differs from Mini-XML's own load\n-- plain:\n%s\n-- ours:\n%s\n",
                 plain.c_str(), ours.c_str());
    std::abort();
  }
  return 0;
}
