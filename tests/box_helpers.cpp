#include "box_helpers.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "box.h"
#include "dump_format.h"
#include "zdtm.h"

TestKey::TestKey(unsigned short number, const char *tag) {
  std::memset(bytes, 0, sizeof bytes);
  bytes[0] = static_cast<unsigned char>(number);
  bytes[1] = static_cast<unsigned char>(number >> 8);
  std::memcpy(bytes + 2, tag, 4);
}

std::string DumpBox(const std::string &path) {
  zdtm::OpenError error;
  std::unique_ptr<zdtm::Box> box = zdtm::Box::Open(path, zdtm::Box::kReadOnly, &error);
  if (!box) return "error: " + error.message;
  std::string out;
  if (!zdtm::AppendCards(*box, &out)) return "error: read";
  return out;
}

int AddCard(int box, const std::string &name, const std::string &phone) {
  static const char kZero = 0;
  _CardDelete(box, 0xFF00);
  TestKey key(0xFF00, "NAME");
  if (int code = _CardCreate(box, key.bytes)) return code;
  _CardWrite(box, key.bytes, name.data(), static_cast<unsigned>(name.size()));
  TestKey tele(0xFF00, "TELE");
  _CardWrite(box, tele.bytes, phone.data(), static_cast<unsigned>(phone.size()));
  TestKey attr(0xFF00, "ATTR");
  _CardWrite(box, attr.bytes, &kZero, 1);
  unsigned short id = 0;
  int code = _CardCopy(box, 0xFF00, &id);
  _CardDelete(box, 0xFF00);
  return code;
}

long FileSize(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}
