// Replaying a box's log into the committed cards (see replay.h).

#include "replay.h"

#include <utility>
#include <vector>

#include "format.h"
#include "record_codec.h"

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
      if (record.length != 4) return false;
      uint16_t source = DecodeFixed16(record.payload);
      if (!table->Contains(source)) return false;
      table->Copy(source, DecodeFixed16(record.payload + 2));
      return true;
    }
    case kDelete:
      if (record.length != 2) return false;
      number = DecodeFixed16(record.payload);
      if (!table->Contains(number)) return false;
      table->Erase(number);
      return true;
    case kCommit:
      return record.length == 0;
  }
  return false;
}

bool ReplayLog(LogReader *reader, CardTable *table, uint64_t *end, uint64_t *corrupt) {
  std::vector<Record> batch;
  ValueSpans spans(reader->data(), reader->size());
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

}  // namespace zdtm
