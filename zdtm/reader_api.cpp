// The reader's C calls (zdtm_reader.h) over BoxReader, FieldCursor and the
// writer's-open probe.  No exception leaves a call: running out of memory
// is a failure of the call.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "box_probe.h"
#include "box_reader.h"
#include "format.h"
#include "zdtm.h"
#include "zdtm_reader.h"

// Wraps the box reader's C++ objects in two heap handles and turns their results into plain ints,
// longs and fixed-size structs. A reader handle owns its box; a fields handle only borrows the
// reader, so the reader must stay open while the fields handle is in use. A caller lists card
// numbers, starts a fields handle on one and steps through it, then passes each field it was given
// back with the reader to fetch or compare the value's bytes.
struct zdtm_reader {
  std::unique_ptr<zdtm::BoxReader> box;
};

struct zdtm_fields {
  zdtm_reader *reader;
  zdtm::FieldCursor cursor;
};

namespace {

template <size_t N>
void CopyText(const std::string &text, char (&into)[N]) {
  // One byte is kept for the terminator, so longer text is cut: with N at 8, ten characters become
  // seven and a zero.
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(into, text.data(), n);
  into[n] = '\0';
}

// Rebuilds the field from the caller's struct; the tag's four bytes are copied in memory order,
// just as zdtm_fields_next stored them.
zdtm::Field Unpack(const zdtm_field &field) {
  uint32_t tag;
  std::memcpy(&tag, field.tag, 4);
  return zdtm::Field(tag, field.length, field.offset);
}

}  // namespace

extern "C" {

zdtm_reader *zdtm_reader_open(const char *path, zdtm_open_error *error) {
  zdtm::OpenError why;
  try {
    if (path == nullptr) {
      why = {ZDTM_FILE_NOT_FOUND, "no such file"};
    } else if (auto box = zdtm::BoxReader::Open(path, &why)) {
      // A successful open returns here and leaves the caller's error struct untouched.
      return new zdtm_reader{std::move(box)};
    }
  } catch (...) {
    why = {ZDTM_NO_MEMORY, std::strerror(ENOMEM)};
  }
  if (error != nullptr) {
    error->code = why.code;
    CopyText(why.message, error->message);
  }
  return nullptr;
}

void zdtm_reader_close(zdtm_reader *reader) { delete reader; }

int zdtm_reader_has_card(const zdtm_reader *reader, unsigned number) {
  // The range is tested before the cast, which would otherwise turn 65537 into card 1.
  return number <= 0xFFFF && reader->box->cards().Contains(static_cast<uint16_t>(number));
}

long zdtm_reader_next_card(const zdtm_reader *reader, long after) {
  const zdtm::NumberMap &numbers = reader->box->cards().numbers();
  for (long n = after < 0 ? 0 : after + 1; n <= 0xFFFF; ++n) {
    // A whole word of absent numbers at a time.
    if ((n & 63) == 0 && !numbers.AnyInWord(static_cast<uint16_t>(n))) {
      // The loop's own increment completes the step: from 64, n becomes 127 and then 128, the
      // start of the next word.
      n += 63;
      continue;
    }
    if (numbers.Contains(static_cast<uint16_t>(n))) return n;
  }
  return -1;
}

zdtm_fields *zdtm_fields_new(zdtm_reader *reader) {
  return new (std::nothrow) zdtm_fields{reader, {}};
}

void zdtm_fields_free(zdtm_fields *fields) { delete fields; }

int zdtm_fields_start(zdtm_fields *fields, unsigned number) {
  if (number > 0xFFFF) return -1;
  try {
    return fields->cursor.Start(fields->reader->box->cards(), static_cast<uint16_t>(number)) ? 0
                                                                                             : -1;
  } catch (...) {
    return -1;
  }
}

int zdtm_fields_next(zdtm_fields *fields, zdtm_field *field) {
  zdtm::Field next;
  int step = fields->cursor.Next(&next);
  // The caller's field is written only for a step of 1; any other result leaves it as it was.
  if (step == 1) {
    std::memcpy(field->tag, &next.tag, 4);
    field->length = next.length();
    field->offset = next.offset();
  }
  return step;
}

const void *zdtm_fields_value(const zdtm_fields *fields) { return fields->cursor.held_value(); }

long zdtm_reader_read(zdtm_reader *reader, const zdtm_field *field, uint32_t at, void *buffer,
                      size_t size) {
  // Tested first because the unsigned subtraction below would wrap. With length 100 and at 90, a
  // 64-byte request yields 10.
  if (at >= field->length) return 0;
  size_t n = std::min<size_t>(size, field->length - at);
  if (reader->box->ReadValue(Unpack(*field), at, n, static_cast<uint8_t *>(buffer)) != 0) return -1;
  return static_cast<long>(n);
}

int zdtm_reader_value_equals(zdtm_reader *reader, const zdtm_field *field, const void *data,
                             size_t size) {
  if (field->length != size) return 0;
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  uint8_t piece[4096];
  // A 10000-byte value is compared as 4096, 4096 and 1808 bytes. An empty value skips the loop and
  // equals empty data.
  for (uint32_t at = 0; at < field->length;) {
    long n = zdtm_reader_read(reader, field, at, piece, sizeof piece);
    if (n <= 0) return -1;
    if (std::memcmp(piece, bytes + at, static_cast<size_t>(n)) != 0) return 0;
    at += static_cast<uint32_t>(n);
  }
  return 1;
}

void zdtm_reader_figures(zdtm_reader *reader, zdtm_box_figures *figures) {
  const zdtm::BoxReader &box = *reader->box;
  *figures = zdtm_box_figures{};
  figures->free_numbers = box.cards().numbers().CountMissing(1, zdtm::kLastCardNumber);
  box.cards().ForEachCard([&](uint16_t number) {
    if (number == zdtm::kSystemCard)
      figures->system_card = 1;
    else
      ++figures->cards;
    // Counted as the fields are read, none kept; a card whose record
    // cannot be read counts for nothing (a check reports it).
    uint64_t fields = 0, value_bytes = 0;
    auto count = [&](const zdtm::Field &field) {
      ++fields;
      value_bytes += field.length();
    };
    // This leaves only the lambda, so the walk goes on to the next card and partial sums are
    // dropped.
    if (box.cards().VisitFields(number, count) != 0) return;
    figures->fields += fields;
    figures->value_bytes += value_bytes;
  });
  figures->file_bytes = box.size();
  const uint64_t live = box.LiveSize();
  // Clamped at zero, since the unsigned difference would wrap if the live size exceeded the
  // file's.
  figures->dead_bytes = figures->file_bytes > live ? figures->file_bytes - live : 0;
  figures->version = box.version();
}

void zdtm_reader_probe(const char *path, zdtm_probe *probe, zdtm_reader **read) {
  // Cleared before anything can fail, so the caller never sees a stale handle.
  if (read != nullptr) *read = nullptr;
  *probe = zdtm_probe{};
  try {
    std::unique_ptr<zdtm::BoxReader> box;
    zdtm::BoxProbe found = zdtm::ProbeBox(path == nullptr ? "" : path, &box);
    probe->writable = found.writable;
    probe->exists = found.exists;
    probe->free_numbers = found.free_numbers;
    CopyText(found.reason, probe->reason);
    if (read != nullptr && box) *read = new zdtm_reader{std::move(box)};
  } catch (...) {
    // The failure may come from allocating the handle, after writable was already copied from the
    // probe.
    probe->writable = 0;
    CopyText(std::strerror(ENOMEM), probe->reason);
  }
}

unsigned long zdtm_reader_longest_value(void) { return zdtm::LongestValue(); }

}  // extern "C"
