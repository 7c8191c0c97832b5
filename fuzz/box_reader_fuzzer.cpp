// Opens any bytes as a box: replays them read-only and shows every card,
// then opens them as a writer (cutting a torn tail), adds a card and closes
// (committing, perhaps compacting).  Inputs whose first byte is even get a
// valid header in front, so that most of them reach the log: one that
// names all of it as synced when the byte is a multiple of 4, else none.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "box.h"
#include "dump_format.h"
#include "format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // On /dev/shm where there is one: the box's fsync costs nothing there.
  static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                  "/box-reader-fuzz-" + std::to_string(getpid()) + ".box";
  std::string bytes;
  // The header names all of the log as synced, or none of it.
  if (size > 0 && data[0] % 2 == 0)
    bytes = zdtm::EncodeHeader(zdtm::kHeaderSize + (data[0] % 4 == 0 ? size - 1 : 0));
  if (size > 0) bytes.append(reinterpret_cast<const char *>(data) + 1, size - 1);
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);

  std::string message;
  if (zdtm::reader::Box reader = zdtm::reader::Box::Open(path, &message)) {
    std::string out;
    zdtm::AppendCards(reader, &out);
  }
  zdtm::OpenError error;
  if (auto writer = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error)) {
    writer->Delete(0xFF00);
    writer->Create(0xFF00);
    writer->Write(0xFF00, 0x454d414e, "value", 5);
    uint16_t id = 0;
    writer->Copy(0xFF00, &id);
    writer->Delete(1);
    writer->Close();
  }
  unlink(path.c_str());
  return 0;
}
