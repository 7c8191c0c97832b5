// The bytes of a box file, from memory or read with pread (see
// byte_source.h).

#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "box_file.h"
#include "crc32.h"

namespace zdtm {

namespace {

// Serves byte ranges of a box and their CRC-32, from memory or a file descriptor. Small file reads
// and checksums share one window, which Fill moves when the wanted bytes lie outside it;
// ReadDirect serves large copies and leaves the window alone. Both lower size_ when the file
// proves shorter, so later range checks fail without a read.
constexpr uint64_t kPage = 4096;

}  // namespace

// Works over any Copy, in pieces of at most 64 KiB; *crc is set only on success.
int ByteSource::Crc(uint64_t offset, uint64_t size, uint32_t *crc) const {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, 64 << 10)));
  uint32_t value = Crc32Update(0, nullptr, 0);
  while (size > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, piece.size()));
    if (int error = Copy(offset, n, piece.data())) return error;
    value = Crc32Update(value, piece.data(), n);
    offset += n;
    size -= n;
  }
  *crc = value;
  return 0;
}

int MemoryBytes::Copy(uint64_t offset, size_t size, uint8_t *into) const {
  // Subtracting after the first test cannot wrap, while offset + size could.
  if (offset > size_ || size_ - offset < size) return EIO;
  if (size == 0) return 0;
  std::memcpy(into, data_ + offset, size);
  return 0;
}

int MemoryBytes::Crc(uint64_t offset, uint64_t size, uint32_t *crc) const {
  if (offset > size_ || size_ - offset < size) return EIO;
  *crc = Crc32(data_ + offset, static_cast<size_t>(size));
  return 0;
}

int FileBytes::ReadDirect(uint64_t offset, size_t size, uint8_t *into) const {
  size_t done = 0;
  int error = ReadUpTo(fd_, offset, reinterpret_cast<char *>(into), size, &done);
  if (error != 0) return error;
  if (done < size) {
    // The file ends sooner than it did: cut short meanwhile.
    size_ = std::min(size_, offset + done);
    return EIO;
  }
  return 0;
}

int FileBytes::Fill(uint64_t offset) const {
  if (!window_) window_.reset(new uint8_t[kWindow]);
  // Emptied before the read, so that a failed one leaves no old bytes passing for those at the new
  // offset.
  window_size_ = 0;
  window_offset_ = offset;
  if (offset >= size_) return 0;
  size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - offset));
  size_t done = 0;
  int error = ReadUpTo(fd_, offset, reinterpret_cast<char *>(window_.get()), want, &done);
  if (error != 0) return error;
  if (done < want) size_ = offset + done;  // the file ends sooner than it did
  window_size_ = done;
  return 0;
}

int FileBytes::Copy(uint64_t offset, size_t size, uint8_t *into) const {
  if (offset > size_ || size_ - offset < size) return EIO;
  if (size == 0) return 0;
  // A smaller read fits one window even from the page start before it: at most 4095 + 32768 bytes
  // of 65536.
  if (size > kWindow / 2) return ReadDirect(offset, size, into);
  if (offset < window_offset_ || offset + size > window_offset_ + window_size_) {
    if (int error = Fill(offset / kPage * kPage)) return error;
    // Still short after Fill: the file was cut.
    if (offset + size > window_offset_ + window_size_) return EIO;
  }
  std::memcpy(into, window_.get() + (offset - window_offset_), size);
  return 0;
}

int FileBytes::Crc(uint64_t offset, uint64_t size, uint32_t *crc) const {
  if (offset > size_ || size_ - offset < size) return EIO;
  // Through the window, a window at a time.
  uint32_t value = Crc32Update(0, nullptr, 0);
  while (size > 0) {
    // Only the first byte must be in the window. From offset 5000, Fill starts at 4096, the first
    // piece is up to 64632 bytes, and the next starts at 69632, again a page start.
    if (offset < window_offset_ || offset >= window_offset_ + window_size_) {
      if (int error = Fill(offset / kPage * kPage)) return error;
      if (offset >= window_offset_ + window_size_) return EIO;
    }
    size_t n =
        static_cast<size_t>(std::min<uint64_t>(size, window_offset_ + window_size_ - offset));
    value = Crc32Update(value, window_.get() + (offset - window_offset_), n);
    offset += n;
    size -= n;
  }
  *crc = value;
  return 0;
}

}  // namespace zdtm
