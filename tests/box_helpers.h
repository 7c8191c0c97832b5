// Helpers for tests of the card-box library: keys, hand-made box files,
// cards put in the way boxfill puts them, boxes made through the C calls,
// a box's byte flipped, a box as boxdump shows it, the files of a
// directory and the copies the test build made at each sync.

#ifndef BOXFILL_TESTS_BOX_HELPERS_H_
#define BOXFILL_TESTS_BOX_HELPERS_H_

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// A card key for card number with tag (four bytes).
struct TestKey {
  unsigned char bytes[8];
  TestKey(unsigned short number, const char *tag);
};

// The four bytes of text as a tag, as the library holds it.
inline uint32_t Tag(const char *text) {
  uint32_t tag;
  std::memcpy(&tag, text, 4);
  return tag;
}

// A box file of the given records after the header of a new box.
std::string MakeBox(const std::string &records);

// The box at path as boxdump shows it, or "error: <message>" when it cannot
// be opened for reading.
std::string DumpBox(const std::string &path);

// A card's fields: tag and value.
using TestFields = std::vector<std::pair<uint32_t, std::string>>;

// The library's C calls on one open box, shaped as zdtm::Box's, so that
// AddCardTo serves both.
struct BoxHandle {
  int box;
  int Delete(uint16_t number);
  int Create(uint16_t number);
  int Write(uint16_t number, uint32_t tag, const void *data, uint32_t length);
  int Copy(uint16_t source, uint16_t *destination);
};

// Puts one card through box the way boxfill does: system card 0xFF00,
// fields, "ATTR" of one zero byte, copy to the lowest free number, delete.
// Returns the create's result code if it fails, else the copy's.
template <typename Box>
int AddCardTo(Box *box, const TestFields &fields) {
  static const char kZero = 0;
  box->Delete(0xFF00);
  if (int code = box->Create(0xFF00)) return code;
  for (const auto &field : fields)
    box->Write(0xFF00, field.first, field.second.data(),
               static_cast<uint32_t>(field.second.size()));
  box->Write(0xFF00, Tag("ATTR"), &kZero, 1);
  uint16_t id = 0;
  int code = box->Copy(0xFF00, &id);
  box->Delete(0xFF00);
  return code;
}

// AddCardTo through the C calls, with a NAME and a TELE field.
int AddCard(int box, const std::string &name, const std::string &phone);

// The bytes of a new box after calls on its handle through the C calls,
// and its close.
std::string BoxBytes(const std::function<void(int box)> &calls);

// The bytes of a box holding one card (NAME "x", TELE "1"), made through
// the C calls.
std::string OneCardBox();

// box's bytes with the byte in the middle of its records flipped: the
// record that holds it fails its CRC, and a reader refuses the box as
// corrupt there.
std::string FlipMiddleByte(std::string box);

long FileSize(const std::string &path);

// Whether the bytes of a box hold a header that reads, with the meta slot
// in force naming the size of the file as its end: what a writer's close
// leaves.
bool ClosedCleanly(const std::string &box);

// The names of the files in directory path, sorted.
std::vector<std::string> FilesIn(const std::string &path);

// The copies of a box that the fault-injection build made at each sync, in
// order, from the files 000000, 000001... in dir.
std::vector<std::string> Copies(const std::string &dir);

// What the disk holds of a box file through its syncs, as the test build's
// copies (ZDTM_SYNC_COPY_DIR) tell them, in pages of 4 KiB: a sync takes
// to the disk every page changed or written since it last took it there.
// A sync that fails takes none of them and leaves them clean in the page
// cache, as Linux does after a failed writeback: the disk keeps their old
// bytes until they are changed or written again, and a later sync that
// succeeds does not write them.
class Disk {
 public:
  explicit Disk(std::string bytes) : bytes_(std::move(bytes)) {}
  // One sync of the file whose bytes in the page cache are cache, after
  // writes (offset, size) of it since the sync before.
  void Sync(const std::string &cache, const std::vector<std::pair<uint64_t, uint64_t>> &writes,
            bool failed);
  // The syncs of the copies in dir, in order; those at the indexes in failed
  // fail.  after(i) is called after the i-th.
  void SyncAll(const std::string &dir, const std::set<size_t> &failed = {},
               const std::function<void(size_t)> &after = nullptr);
  // What a power cut now leaves.
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::map<size_t, std::string> stale_;  // page: its clean contents the disk lacks
};

#endif  // BOXFILL_TESTS_BOX_HELPERS_H_
