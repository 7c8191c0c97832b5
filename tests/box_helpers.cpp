/*
 * Makes, changes and inspects box files for tests, and models what a disk holds of one when syncs
 * fail. TestKey lays out the key bytes that BoxHandle passes to the C calls, and AddCard runs the
 * shared card sequence over such a handle. BoxBytes works in a temporary directory and hands back
 * the closed file as a string, the form the byte helpers take. Disk replays numbered copies
 * strictly in order, because each sync starts from the bytes and stale pages the one before it
 * left.
 */
#include "box_helpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "box.h"
#include "dump_format.h"
#include "format.h"
#include "process.h"
#include "zdtm.h"

// Number low byte first, then the tag, then two zero bytes: 300 is 0x012C and gives 2C 01. tag
// must point to four readable bytes, and a terminator after them is not copied.
TestKey::TestKey(unsigned short number, const char *tag) {
  std::memset(bytes, 0, sizeof bytes);
  bytes[0] = static_cast<unsigned char>(number);
  bytes[1] = static_cast<unsigned char>(number >> 8);
  std::memcpy(bytes + 2, tag, 4);
}

std::string MakeBox(const std::string &records) {
  return zdtm::EncodeHeader(zdtm::kHeaderSize + records.size()) + records;
}

std::string DumpBox(const std::string &path) {
  std::string message;
  zdtm::reader::Box box = zdtm::reader::Box::Open(path, &message);
  if (!box) return "error: " + message;
  std::string out;
  if (!zdtm::AppendCards(box, &out)) return "error: read";
  return out;
}

int BoxHandle::Delete(uint16_t number) { return _CardDelete(box, number); }

int BoxHandle::Create(uint16_t number) {
  TestKey key(number, "\0\0\0\0");
  return _CardCreate(box, key.bytes);
}

// Tag copied the text into the integer byte by byte, so its address gives the same four bytes in
// either byte order.
int BoxHandle::Write(uint16_t number, uint32_t tag, const void *data, uint32_t length) {
  TestKey key(number, reinterpret_cast<const char *>(&tag));
  return _CardWrite(box, key.bytes, data, length);
}

int BoxHandle::Copy(uint16_t source, uint16_t *destination) {
  return _CardCopy(box, source, destination);
}

int AddCard(int box, const std::string &name, const std::string &phone) {
  BoxHandle handle{box};
  return AddCardTo(&handle, {{Tag("NAME"), name}, {Tag("TELE"), phone}});
}

std::string BoxBytes(const std::function<void(int box)> &calls) {
  TempDir dir;
  std::string path = dir.path() + "/new.box";
  int box = _BoxOpen(path.c_str());
  calls(box);
  _BoxClose(box);
  return ReadFile(path);
}

std::string OneCardBox() {
  static const std::string bytes = BoxBytes([](int box) { AddCard(box, "x", "1"); });
  return bytes;
}

// Needs a byte after the header. With 101 bytes of records it changes the one at offset 50 among
// them.
std::string FlipMiddleByte(std::string box) {
  size_t middle = zdtm::kHeaderSize + (box.size() - zdtm::kHeaderSize) / 2;
  box[middle] = static_cast<char>(box[middle] ^ 0x55);
  return box;
}

bool ClosedCleanly(const std::string &box) {
  zdtm::Header header;
  return zdtm::ReadHeader(reinterpret_cast<const uint8_t *>(box.data()), box.size(), &header) ==
             zdtm::HeaderStatus::kOk &&
         header.durable_end == box.size();
}

long FileSize(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

std::vector<std::string> FilesIn(const std::string &path) {
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(path))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Stops at the first number without a file, where FileSize answers -1, so a gap hides the copies
// after it.
std::vector<std::string> Copies(const std::string &dir) {
  std::vector<std::string> copies;
  for (int i = 0;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/%06d", i);
    if (FileSize(dir + name) < 0) return copies;
    copies.push_back(ReadFile(dir + name));
  }
}

void Disk::Sync(const std::string &cache, const std::vector<std::pair<uint64_t, uint64_t>> &writes,
                bool failed) {
  constexpr size_t kPage = 4096;
  auto page = [](const std::string &bytes, size_t at) {
    std::string piece = at < bytes.size() ? bytes.substr(at, kPage) : "";
    piece.resize(kPage, '\0');
    return piece;
  };
  std::string disk = bytes_;
  disk.resize(std::max(disk.size(), cache.size()), '\0');
  for (size_t at = 0; at < cache.size(); at += kPage) {
    const size_t index = at / kPage;
    bool written = false;
    // A write of 200 bytes at 4000 ends at 4200 and so marks both page 0 and page 1.
    for (const auto &w : writes)
      if (w.first < at + kPage && w.first + w.second > at) written = true;
    const std::string now = page(cache, at);
    auto stale = stale_.find(index);
    // A page listed here was lost by a failed sync, so it is compared with what the cache held
    // then, not with the disk. A change or a new write drops the entry and makes it due again.
    if (stale != stale_.end()) {
      if (!written && stale->second == now) continue;  // clean: not written back
      stale_.erase(stale);
    } else if (!written && page(bytes_, at) == now) {
      continue;  // clean
    }
    if (failed)
      stale_[index] = now;
    else
      disk.replace(at, std::min(kPage, disk.size() - at), now, 0,
                   std::min(kPage, disk.size() - at));
  }
  // Pages past the file's end went with it.
  for (auto it = stale_.begin(); it != stale_.end();)
    it = it->first * kPage >= cache.size() ? stale_.erase(it) : std::next(it);
  // After a failure the file on disk keeps its old length too, whatever the cache grew to.
  if (!failed)
    disk.resize(cache.size());
  else
    disk.resize(bytes_.size());
  // Only now, as the loop above compares pages with the bytes from before this sync.
  bytes_ = std::move(disk);
}

void Disk::SyncAll(const std::string &dir, const std::set<size_t> &failed,
                   const std::function<void(size_t)> &after) {
  std::vector<std::string> copies = Copies(dir);
  for (size_t i = 0; i < copies.size(); ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "/%06zu.writes", i);
    std::vector<std::pair<uint64_t, uint64_t>> writes;
    std::string listed = ReadFile(dir + name);
    for (size_t at = 0; at < listed.size();) {
      size_t end = listed.find('\n', at);
      unsigned long long offset = 0, size = 0;
      if (std::sscanf(listed.c_str() + at, "%llu %llu", &offset, &size) == 2)
        writes.emplace_back(offset, size);
      at = end == std::string::npos ? listed.size() : end + 1;
    }
    Sync(copies[i], writes, failed.count(i) > 0);
    if (after) after(i);
  }
}
