// Runs the converter over arbitrary data and map files into a scratch box.
// The input is the data file, a zero byte, and the map file.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_writer.h"
#include "conversion.h"

namespace {

void WriteFile(const std::string &path, const char *data, size_t size) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
}

}  // namespace

void IgnoreComplaint(const char *) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Mini-XML's complaints about malformed input are expected here, and so
  // are the converter's lines.
  SetLoadComplaintCallback(IgnoreComplaint);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // On /dev/shm where there is one: the box's fsync costs nothing there.
  static const std::string stem = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/boxfill-fuzz-" + std::to_string(getpid());
  const char *bytes = reinterpret_cast<const char *>(data);
  const char *split = static_cast<const char *>(std::memchr(bytes, 0, size));
  size_t data_size = split ? static_cast<size_t>(split - bytes) : size;
  WriteFile(stem + ".xml", bytes, data_size);
  if (split != nullptr)
    WriteFile(stem + "Map.xml", split + 1, size - data_size - 1);
  else
    unlink((stem + "Map.xml").c_str());

  std::string data_path = stem + ".xml", box_path = stem + ".box";
  char program[] = "boxfill";
  char *argv[] = {program, &data_path[0], &box_path[0], nullptr};
  RunBoxfill(3, argv);
  // The run leaves the box open when it stops early; the process would end
  // here.
  _BoxClose(BoxHandle);
  unlink(box_path.c_str());
  return 0;
}
