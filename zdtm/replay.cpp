// Replaying a box's log into the committed cards (see replay.h).

#include "replay.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "record_codec.h"
#include "zdtm.h"

namespace zdtm {

bool Apply(const Record &record, CardTable *table, ValueSpans *spans) {
  uint16_t number = 0;
  Fields fields;
  switch (record.type) {
    case kCard: {
      // The card is read from its record when asked for: only checked here.
      uint32_t count = 0;
      if (!CheckFields(record, &number, &count, spans)) return false;
      table->PutRecord(number, record.offset, count, static_cast<uint32_t>(record.length));
      return true;
    }
    case kUpdate: {
      if (!ParseFields(record, &number, &fields, spans)) return false;
      if (!table->Contains(number)) return false;
      Fields updated;
      if (table->Fields(number, &updated) != 0) return false;
      for (const Field &field : fields) SetField(&updated, field);
      table->PutList(number, std::move(updated));
      return true;
    }
    case kCopy: {
      uint8_t payload[4];
      if (record.length != 4 || record.bytes->Copy(record.offset + kFrameSize, 4, payload) != 0)
        return false;
      uint16_t source = DecodeFixed16(payload);
      if (!table->Contains(source)) return false;
      table->Copy(source, DecodeFixed16(payload + 2));
      return true;
    }
    case kDelete: {
      uint8_t payload[2];
      if (record.length != 2 || record.bytes->Copy(record.offset + kFrameSize, 2, payload) != 0)
        return false;
      number = DecodeFixed16(payload);
      if (!table->Contains(number)) return false;
      table->Erase(number);
      return true;
    }
    case kCommit:
      return record.length == 0;
  }
  return false;
}

bool ReplayLog(LogReader *reader, CardTable *table, uint64_t *end, uint64_t *corrupt) {
  std::vector<Record> batch;
  ValueSpans spans(reader->bytes());
  for (;;) {
    Record record;
    LogReader::Result result = reader->Next(&record);
    if (result == LogReader::kCorrupt) {
      *corrupt = reader->offset();
      return false;
    }
    if (result == LogReader::kEnd) return true;
    batch.push_back(record);
    if (record.type != kCommit) continue;
    for (const Record &done : batch) {
      if (!Apply(done, table, &spans)) {
        *corrupt = done.offset;
        return false;
      }
    }
    batch.clear();
    *end = reader->offset();
  }
}

namespace {

// Replays the log by header into table from its start; false with *damage
// set where it is corrupt, and whether that is a durable end inside a
// record.
bool ReplayFrom(const ByteSource &bytes, const Header &header, CardTable *table, uint64_t *end,
                uint64_t *damage, bool *end_inside_record) {
  LogReader reader(bytes, header);
  *end = header.log_start;
  *table = CardTable();
  table->set_source(&bytes, header.log_start);
  if (ReplayLog(&reader, table, end, damage)) return true;
  *end_inside_record = reader.end_inside_record();
  return false;
}

}  // namespace

bool ReplayBox(const ByteSource &bytes, CardTable *table, uint64_t *end, Header *header,
               OpenError *error) {
  auto corrupt = [error](uint64_t offset) {
    return Refuse(error, ZDTM_FILE_NOT_FOUND, "corrupt at byte offset " + std::to_string(offset));
  };
  uint8_t start[kHeaderSize];
  size_t size = static_cast<size_t>(std::min<uint64_t>(bytes.Size(), kHeaderSize));
  if (bytes.Copy(0, size, start) != 0) return Refuse(error, ZDTM_FILE_NOT_FOUND, "cannot be read");
  switch (ReadHeader(start, size, header)) {
    case HeaderStatus::kOk:
      break;
    case HeaderStatus::kNotABox:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box");
    case HeaderStatus::kNoMeta:
      return corrupt(kMetaSlotOffset[0]);
  }
  uint64_t damage = 0;
  bool end_inside_record = false;
  if (ReplayFrom(bytes, *header, table, end, &damage, &end_inside_record)) return true;
  if (!end_inside_record || !header->older_valid) return corrupt(damage);
  // The slot in force names an end inside a record, which no writer does:
  // the other slot's end is tried instead, and the next slot written
  // replaces the bad one.
  Header older = *header;
  older.sequence = header->older_sequence;
  older.durable_end = header->older_durable_end;
  older.older_valid = false;
  uint64_t older_damage = 0;
  if (!ReplayFrom(bytes, older, table, end, &older_damage, &end_inside_record))
    return corrupt(damage);
  *header = older;
  return true;
}

}  // namespace zdtm
