// Where the readers of a box file get its bytes: from memory (a writer's
// mapping of the file while it replays the log) or from the file itself,
// read with pread through a window of a fixed size, so that what a reader
// holds of the file is that window whatever the file's size.

#ifndef ZDTM_BYTE_SOURCE_H_
#define ZDTM_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zdtm {

class ByteSource {
 public:
  // The file's size, as far as it is known: a read that finds the file
  // ending sooner lowers it.
  virtual uint64_t Size() const = 0;
  // Copies size bytes at offset into into; 0, or an errno value (EIO where
  // the file ends before them).
  virtual int Copy(uint64_t offset, size_t size, uint8_t *into) const = 0;
  // The CRC-32 of size bytes at offset into *crc; 0 or an errno value.
  virtual int Crc(uint64_t offset, uint64_t size, uint32_t *crc) const;

 protected:
  ~ByteSource() = default;
};

// Bytes already in memory.
class MemoryBytes final : public ByteSource {
 public:
  MemoryBytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  int Copy(uint64_t offset, size_t size, uint8_t *into) const override;
  int Crc(uint64_t offset, uint64_t size, uint32_t *crc) const override;

 private:
  const uint8_t *data_;
  size_t size_;
};

// The file open at a descriptor (not owned), read with pread.  Reads of
// less than a window go through one window of kWindow bytes, kept for the
// next read; larger ones go straight to their destination.  Not for two
// threads at once.
class FileBytes final : public ByteSource {
 public:
  static constexpr size_t kWindow = 64 << 10;

  // size: the file's size when it was opened.
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  int Copy(uint64_t offset, size_t size, uint8_t *into) const override;
  int Crc(uint64_t offset, uint64_t size, uint32_t *crc) const override;

 private:
  // Reads the window at offset (a multiple of 4 KiB).
  int Fill(uint64_t offset) const;
  // Reads size bytes at offset straight into into.
  int ReadDirect(uint64_t offset, size_t size, uint8_t *into) const;

  int fd_;
  mutable uint64_t size_;
  mutable std::unique_ptr<uint8_t[]> window_;
  mutable uint64_t window_offset_ = 0;
  mutable size_t window_size_ = 0;
};

}  // namespace zdtm

#endif  // ZDTM_BYTE_SOURCE_H_
