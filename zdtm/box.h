// One open box: its file, the index of its committed cards, and the changes
// made since the last commit.
//
// Changes are kept in memory until a commit, which appends them to the file
// as one batch in one write: a _CardCopy that succeeds commits, and so does
// Close.  A batch encodes the net effect of its changes, so a value written
// on the system card and then copied to a new card lies in the file once.

#ifndef ZDTM_BOX_H_
#define ZDTM_BOX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "card_table.h"
#include "log_writer.h"
#include "number_map.h"

namespace zdtm {

// A value written since the last commit: where its bytes lie in the
// batch's arena, and, once encoded, in the file.
struct PendingValue {
  uint64_t arena_offset;
  uint64_t file_offset;
};

// Why a box could not be opened: a result code and a message for people.
struct OpenError {
  int code = 0;
  std::string message;
};

class Box {
 public:
  enum Mode { kReadWrite, kReadOnly };

  // Opens the box at path, creating an empty one where no file is (in
  // kReadWrite mode only).  kReadWrite takes an exclusive lock and cuts off
  // a torn tail; kReadOnly takes a shared lock and never changes the file.
  static std::unique_ptr<Box> Open(const std::string &path, Mode mode,
                                   OpenError *error);
  ~Box();
  Box(const Box &) = delete;
  Box &operator=(const Box &) = delete;

  // The card operations; each returns a result code.
  int Create(uint16_t number);
  int Write(uint16_t number, uint32_t tag, const void *data, uint32_t length);
  int Copy(uint16_t source, uint16_t *destination);
  int Delete(uint16_t number);
  // Commits, syncs and, when most of the file is dead, compacts it.  The
  // box is closed afterwards whatever the result.
  int Close();

  // The committed cards, for readers.
  const CardTable &cards() const { return committed_; }
  // Reads a committed field's value; false on a read error.
  bool ReadValue(const Field &field, std::string *value) const;
  // The file's size up to its last commit.
  uint64_t size() const { return end_; }

 private:
  // A card changed since the last commit.  A value not yet in the file has
  // kPendingBit set in its offset, the rest of which indexes values_.
  struct Pending {
    uint16_t number = 0;
    bool present = false;
    bool fresh = false;  // replaces the committed card whole
    Fields fields;
    uint64_t version = 0;  // clock_ at the last change
    int copy_source = -1;  // set when the card was made by a copy
    uint64_t copy_source_version = 0;
    uint64_t copy_version = 0;
  };

  Box(int fd, std::string path, Mode mode);
  bool Replay(const uint8_t *data, size_t size, OpenError *error, bool *torn);

  // Whether the card exists, pending changes included, and its fields.
  bool Find(uint16_t number, FieldSpan *fields) const;
  uint64_t VersionOf(uint16_t number) const;
  // The pending entry of a card, made on first use; keep_fields copies the
  // committed fields into it.
  Pending &Touch(uint16_t number, bool keep_fields);

  int Commit();
  void EncodeBatch();
  void ClearPending();
  void Compact();

  int fd_;
  std::string path_;
  Mode mode_;
  uint64_t end_ = 0;  // end of the last committed batch
  std::unique_ptr<LogWriter> writer_;
  const uint8_t *map_ = nullptr;  // a reader's view of the file
  size_t map_size_ = 0;
  CardTable committed_;
  NumberMap numbers_;  // cards that exist, pending changes included

  std::vector<Pending> pending_;  // the first pending_count_ are in use
  size_t pending_count_ = 0;
  std::vector<int32_t> slot_;     // card number to index in pending_, or -1
  std::vector<PendingValue> values_;
  std::string arena_;  // bytes of the values written since the last commit
  uint64_t clock_ = 0;

  // Reused from batch to batch.
  std::string batch_;
  std::vector<std::pair<uint64_t, size_t>> order_;
  std::vector<const Field *> encode_;
};

}  // namespace zdtm

#endif  // ZDTM_BOX_H_
