// Reads arbitrary bytes as a data file both ways, as a tree and as a
// stream, and stops at the first file on which the two readings differ:
// what Mini-XML builds, complains of or refuses must be what the stream
// reading keeps, in whichever version of Mini-XML is installed.  The tree,
// built through Mini-XML's SAX load, must be the one its plain load builds
// from where the read begins (after a prolog of whitespace and comments),
// with the same complaints on the same lines.  Then reads them as
// boxcheck's second opinion does, both ways, so that the fuzzer's time and
// memory limits (-timeout, -malloc_limit_mb) hold libxml2's reading to its
// bounds: entity bombs are in the corpus.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reading_compare.h"
#include "second_opinion.h"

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
  static const bool prepared = (zdtm::PrepareLibxml2(), true);
  (void)prepared;
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  zdtm::JudgeWellFormed(bytes);
  zdtm::AskLibxml2(bytes);
  return 0;
}
