// Appends batches to a box file's log, in an order that a kill at any
// instruction leaves as a torn tail, and syncs it so that a power cut
// loses little.
//
// The file's space is reserved ahead (posix_fallocate), so that running out
// of disk is an error code here and never a signal later, and batches are
// copied into a shared mapping of the reserved space: once copied they are
// in the kernel's page cache, so a process killed afterwards loses nothing.
// The reserved tail past the last batch holds zero bytes, which read as a
// torn tail, and Close gives it back.
//
// A batch's records are stored before its commit record, so that a batch
// cut short at any byte has no commit and counts for nothing.
//
// The syncs run beside the appends (background_sync.h), one at a time.
// Every kSyncBytes / 2, or at the first batch kSyncInterval / 2 after the
// last sync started, the writer waits for the sync in flight, if any,
// names the end that sync covered in the next meta slot (a slot is written
// only after its sync has returned; the next sync takes it to the disk),
// and starts a sync of everything appended so far.  So at any moment the
// last sync that returned covers all but at most kSyncBytes (and a batch)
// and, where a sync takes less than kSyncInterval / 2, all but the batches
// of about the last kSyncInterval, as when each sync was waited for where
// it was due; slower syncs hold the writer at each, and leave batches up
// to two syncs' time old uncovered.  Writeback of each MiB is started
// as it fills, so that a sync finds little left to write.  Close waits for
// the sync in flight, syncs, names the end in the next slot and syncs
// again: two syncs.  A failed sync ends the writing (failure()).
//
// Functions that can fail return 0 or an errno value.

#ifndef ZDTM_LOG_WRITER_H_
#define ZDTM_LOG_WRITER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "background_sync.h"
#include "format.h"
#include "test_hooks.h"

namespace zdtm {

// Writes all of data at offset, retrying short writes.
int WriteAt(int fd, const char *data, size_t size, uint64_t offset);

// Syncs the box file open at fd (its data alone, if data_only) and waits
// for it, through the test build's sync hooks, as LogWriter's syncs in the
// background go; a rewritten box's new file is synced here too.  A new
// box's first file, and a directory, are synced in new_box_file.cpp and
// box_file.cpp, outside these hooks.
int SyncFile(int fd, bool data_only);

class LogWriter {
 public:
  // During an import, at most this many bytes, or the batches of about
  // this long (where syncs are quick), are past the last sync that
  // returned.
  static constexpr uint64_t kSyncBytes = 4 << 20;
  static constexpr std::chrono::milliseconds kSyncInterval{1000};

  // fd holds a version 2 box whose log ends at end (past it, a torn tail
  // of the file's size), with header read from it.
  LogWriter(int fd, uint64_t end, const Header &header);
  ~LogWriter();
  LogWriter(const LogWriter &) = delete;
  LogWriter &operator=(const LogWriter &) = delete;

  // Cuts a torn tail of a file of file_size bytes off, durably, so that no
  // stale record can reappear after the next batch; a file cut short before
  // its durable end gets its log's end named as durable instead.  The
  // batches past the durable end, which an earlier writer committed, are
  // written again, so that the next sync takes them to the disk even where
  // the kernel holds them clean after a sync of them failed.
  int CutTail(uint64_t file_size);
  // Appends a batch whose last kFrameSize bytes are its commit record.  On
  // failure the file ends where it did before.  A sync started by an
  // earlier call that failed is answered here, by the first call that
  // finds it returned or waits for it.
  int Append(const char *batch, size_t size);
  // Gives back the reserved space, syncs, names the end as durable in the
  // next meta slot and syncs it.  Returns the first error, a failed sync
  // during the import included.
  int Close();

  uint64_t end() const { return end_; }
  // The errno value of the first failed sync (or meta slot write), or 0.
  // A sync that failed is not made good by a later one that succeeds: the
  // kernel may have dropped the data it could not write and report it
  // once.  So from then on the writer appends nothing and names no end:
  // every Append and Close answers this, and what the disk holds past the
  // last good sync stays a torn tail to the next writer.
  int failure() const { return failed_; }

 private:
  int WriteAgain(uint64_t from, uint64_t to);
  int Reserve(uint64_t needed);
  int Map(uint64_t needed);
  void Unmap();
  // Makes the window's pages up to needed, and some way past it, writable
  // ahead of the stores.
  void Prefault(uint64_t needed);
  void Abandon(bool written);
  // Stores a batch at end_: its records, then its commit record.
  int Store(const char *batch, size_t size, hooks::Kill kill);
  // Waits for the sync in flight (blocking only with wait) and, when it
  // succeeded, names the end it covered in the next meta slot.
  int Collect(bool wait);
  // Collects the sync in flight, then starts one of everything appended.
  int StartSync();
  // Starts writeback of the whole pages appended since it last started.
  void StartWriteback();
  // Syncs the file unless a sync has failed before; a failure sticks.
  int SyncChecked(bool data_only);
  int WriteSlot(uint64_t durable_end);
  int NameTheEnd();
  bool SyncDue() const;

  int fd_;
  uint64_t end_;       // end of what has been appended
  uint64_t reserved_;  // the file's size, reserved space included
  char *window_ = nullptr;
  uint64_t window_start_ = 0;
  size_t window_size_ = 0;
  uint64_t prefaulted_ = 0;      // the window's pages before this are writable
  uint64_t prefault_ahead_ = 0;  // how far past a batch the next Prefault goes

  uint64_t sequence_;                                // of the meta slot written last
  uint64_t synced_end_;                              // what it names
  bool slot_synced_ = true;                          // a sync has taken it to the disk
  std::chrono::steady_clock::time_point last_sync_;  // when the last one started
  uint64_t sync_bytes_;
  uint64_t started_end_;          // the end the last sync started covers
  uint64_t writeback_start_ = 0;  // where writeback has not been started
  uint64_t reserve_step_;         // the least the next Reserve adds
  BackgroundSync sync_;           // the sync in flight
  int failed_ = 0;                // see failure()
};

}  // namespace zdtm

#endif  // ZDTM_LOG_WRITER_H_
