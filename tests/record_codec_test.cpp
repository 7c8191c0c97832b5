// The payload grammar as a box's reader meets it: hand-made records, each
// with a valid crc, so that only the payload's meaning decides whether the
// box is accepted or refused as corrupt, and at which record.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "box_helpers.h"
#include "format.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

using zdtm::kFrameSize;
using zdtm::kHeaderSize;

// The records of a box being made, after its header.
struct Log {
  std::string records;
  // The offset in the box file of the next record.
  uint64_t next() const { return kHeaderSize + records.size(); }
  // Appends a record; returns its offset in the box file.
  uint64_t Add(zdtm::RecordType type, const std::string &payload) {
    uint64_t at = next();
    zdtm::AppendRecord(&records, type, payload);
    return at;
  }
  uint64_t Commit() { return Add(zdtm::kCommit, ""); }
};

std::string Numbers(uint16_t first) {
  std::string out;
  zdtm::PutFixed16(&out, first);
  return out;
}
std::string Numbers(uint16_t first, uint16_t second) { return Numbers(first) + Numbers(second); }

// A kCard or kUpdate payload: card number, field count, fields.
std::string Card(uint16_t number, uint64_t count, const std::string &fields) {
  std::string out = Numbers(number);
  zdtm::PutVarint(&out, count);
  return out + fields;
}
// A field with its value inline.
std::string Inline(const char *tag, const std::string &value) {
  std::string out(tag, 4);
  zdtm::PutVarint(&out, uint64_t{value.size()} << 1);
  return out + value;
}
// A field whose value of length bytes lies at offset in the file.
std::string Reference(const char *tag, uint64_t length, uint64_t offset) {
  std::string out(tag, 4);
  zdtm::PutVarint(&out, (length << 1) | 1);
  zdtm::PutVarint(&out, offset);
  return out;
}
// Where the value of a card record's only field, given inline, lies in the
// file: after the frame, the number, the count and the field's tag and
// length (one byte each here).
uint64_t InlineValueAt(uint64_t record) { return record + kFrameSize + 2 + 1 + 4 + 1; }

std::string Corrupt(uint64_t offset) {
  return "error: corrupt at byte offset " + std::to_string(offset);
}

// Appends a record and a commit; the verdict that refuses the record.
std::string RefusedAt(Log *log, zdtm::RecordType type, const std::string &payload) {
  uint64_t at = log->Add(type, payload);
  log->Commit();
  return Corrupt(at);
}

const char kAnn[] = "card 1\n  NAME \"Ann\"\n";

struct Row {
  std::string name;
  // Appends the records to log; returns the box as DumpBox shows it.
  std::function<std::string(Log *log)> make;
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

const Row kRows[] = {
    {"a card with a value inline",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return std::string(kAnn);
     }},
    {"an update that refers to a value before it",
     [](Log *log) {
       uint64_t card = log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       log->Add(zdtm::kUpdate, Card(1, 1, Reference("TELE", 3, InlineValueAt(card))));
       log->Commit();
       return std::string("card 1\n  NAME \"Ann\"\n  TELE \"Ann\"\n");
     }},
    {"a copy and a delete",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Add(zdtm::kCopy, Numbers(1, 2));
       log->Add(zdtm::kDelete, Numbers(1));
       log->Commit();
       return std::string("card 2\n  NAME \"Ann\"\n");
     }},
    {"a batch without its commit before the durable end",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return Corrupt(log->Add(zdtm::kCard, Card(2, 1, Inline("NAME", "Bo"))));
     }},
    {"references to the values of several records, in turn",
     [](Log *log) {
       uint64_t one =
           log->Add(zdtm::kCard, Card(1, 2, Inline("NAME", "Ann") + Inline("CITY", "Oslo")));
       uint64_t two = log->Add(zdtm::kCard, Card(2, 1, Inline("NAME", "Bo")));
       log->Commit();
       const uint64_t city = InlineValueAt(one) + 3 + 4 + 1;
       log->Add(zdtm::kUpdate,
                Card(1, 3,
                     Reference("TELE", 2, InlineValueAt(two)) + Reference("MAIL", 2, city + 1) +
                         Reference("NOTE", 0, InlineValueAt(one) + 3)));
       log->Add(zdtm::kUpdate, Card(2, 1, Reference("CITY", 4, city)));
       log->Commit();
       return std::string(
           "card 1\n  NAME \"Ann\"\n  CITY \"Oslo\"\n  TELE \"Bo\"\n  MAIL \"sl\"\n"
           "  NOTE \"\"\ncard 2\n  NAME \"Bo\"\n  CITY \"Oslo\"\n");
     }},
    {"a reference to an empty value that ends its record, where a record of values follows",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 2, Inline("NAME", "Ann") + Inline("NOTE", "")));
       uint64_t two = log->Add(zdtm::kCard, Card(2, 1, Inline("NAME", "Bo")));
       log->Commit();
       // The empty value lies where the next record begins.
       log->Add(zdtm::kUpdate, Card(2, 1, Reference("NOTE", 0, two)));
       log->Commit();
       return std::string(
           "card 1\n  NAME \"Ann\"\n  NOTE \"\"\ncard 2\n  NAME \"Bo\"\n  NOTE \"\"\n");
     }},
    {"a reference into the tag of a record's second field",
     [](Log *log) {
       uint64_t card =
           log->Add(zdtm::kCard, Card(1, 2, Inline("NAME", "Ann") + Inline("CITY", "Oslo")));
       log->Commit();
       return RefusedAt(log, zdtm::kUpdate,
                        Card(1, 1, Reference("TELE", 2, InlineValueAt(card) + 3)));
     }},
    {"a reference into the header",
     [](Log *log) {
       return RefusedAt(log, zdtm::kCard, Card(1, 1, Reference("NAME", 1, kHeaderSize - 1)));
     }},
    {"a reference to the record itself",
     [](Log *log) {
       return RefusedAt(log, zdtm::kCard, Card(1, 1, Reference("NAME", 1, log->next())));
     }},
    {"a reference that runs into the record",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return RefusedAt(log, zdtm::kCard, Card(2, 1, Reference("NAME", 2, log->next() - 1)));
     }},
    {"a reference into an earlier record's framing",
     [](Log *log) {
       uint64_t card = log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return RefusedAt(log, zdtm::kUpdate, Card(1, 1, Reference("TELE", 3, card + 2)));
     }},
    {"a reference that runs past its value",
     [](Log *log) {
       uint64_t card = log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return RefusedAt(log, zdtm::kUpdate, Card(1, 1, Reference("TELE", 4, InlineValueAt(card))));
     }},
    {"a card with a tag twice",
     [](Log *log) {
       return RefusedAt(log, zdtm::kCard, Card(1, 2, Inline("NAME", "Ann") + Inline("NAME", "Bo")));
     }},
    {"a card with a tag twice, another between",
     [](Log *log) {
       return RefusedAt(
           log, zdtm::kCard,
           Card(1, 3, Inline("NAME", "Ann") + Inline("TELE", "1") + Inline("NAME", "Bo")));
     }},
    {"an update with a tag twice",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return RefusedAt(log, zdtm::kUpdate, Card(1, 2, Inline("TELE", "1") + Inline("TELE", "2")));
     }},
    {"a count that runs past the payload",
     [](Log *log) { return RefusedAt(log, zdtm::kCard, Card(1, 2, Inline("NAME", "Ann"))); }},
    {"an inline value that runs past the payload",
     [](Log *log) {
       std::string field = Inline("NAME", "Ann");
       return RefusedAt(log, zdtm::kCard, Card(1, 1, field.substr(0, field.size() - 1)));
     }},
    {"bytes after the last field",
     [](Log *log) { return RefusedAt(log, zdtm::kCard, Card(1, 1, Inline("NAME", "Ann") + "x")); }},
    {"an update of a missing card",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       log->Commit();
       return RefusedAt(log, zdtm::kUpdate, Card(7, 1, Inline("NAME", "Bo")));
     }},
    {"a delete of a missing card",
     [](Log *log) { return RefusedAt(log, zdtm::kDelete, Numbers(7)); }},
    {"a copy of a missing card",
     [](Log *log) { return RefusedAt(log, zdtm::kCopy, Numbers(7, 8)); }},
    {"a copy record of 5 bytes",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       return RefusedAt(log, zdtm::kCopy, Numbers(1, 2) + "x");
     }},
    {"a copy record of 2 bytes",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       return RefusedAt(log, zdtm::kCopy, Numbers(1));
     }},
    {"a delete record of 3 bytes",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       return RefusedAt(log, zdtm::kDelete, Numbers(1) + "x");
     }},
    {"a commit record that is not empty",
     [](Log *log) {
       log->Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
       return Corrupt(log->Add(zdtm::kCommit, "x"));
     }},
};

class RecordCodecTest : public testing::TestWithParam<Row> {};

TEST_P(RecordCodecTest, VerdictOnOpen) {
  Log log;
  std::string expected = GetParam().make(&log);
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  std::string box = MakeBox(log.records);
  WriteFile(path, box);
  EXPECT_EQ(DumpBox(path), expected);

  // A writer comes to the same verdict, and leaves a refused box as it was.
  int handle = _BoxOpen(path.c_str());
  if (expected.rfind("error: ", 0) == 0) {
    EXPECT_EQ(handle, -ZDTM_FILE_NOT_FOUND);
    EXPECT_TRUE(ReadFile(path) == box);
  } else {
    ASSERT_GT(handle, 0);
    EXPECT_EQ(_BoxClose(handle), 0);
    EXPECT_EQ(DumpBox(path), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordCodecTest, testing::ValuesIn(kRows), RowName());

// Two meta slots that check out and name different ends.  A newer one
// that names an end inside a record (no writer names one) gives way to the
// older slot where that names a good end; where neither does, the box is
// corrupt there.  A newer end between batches is in force: a damaged
// record before it is corruption, even past the older end.
TEST(MetaSlotTest, TheNewerEndUnlessItLiesInsideARecord) {
  Log log;
  log.Add(zdtm::kCard, Card(1, 1, Inline("NAME", "Ann")));
  const uint64_t good = log.Commit() + kFrameSize;
  const uint64_t second = log.Add(zdtm::kCard, Card(2, 1, Inline("NAME", "Bo")));
  const uint64_t end = log.Commit() + kFrameSize;
  const std::string both = std::string(kAnn) + "card 2\n  NAME \"Bo\"\n";
  const struct {
    const char *name;
    uint64_t older, newer;
    bool damaged;  // a byte of the second card's value changed
    std::string shown;
  } rows[] = {
      {"newer end inside a record, older between batches", good, second + 5, false, both},
      {"both ends inside a record", second + 3, second + 5, false, Corrupt(second)},
      {"a damaged record past the older end, before the newer", good, end, true, Corrupt(second)},
  };
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string box = MakeBox(log.records);
    box.replace(zdtm::kMetaSlotOffset[0], zdtm::kMetaSlotSize, zdtm::EncodeMeta(4, row.older));
    box.replace(zdtm::kMetaSlotOffset[1], zdtm::kMetaSlotSize, zdtm::EncodeMeta(5, row.newer));
    if (row.damaged) box[InlineValueAt(second)] ^= 0x20;
    WriteFile(path, box);
    EXPECT_EQ(DumpBox(path), row.shown);
    int handle = _BoxOpen(path.c_str());
    if (row.shown != both) {
      EXPECT_EQ(handle, -ZDTM_FILE_NOT_FOUND);
      EXPECT_TRUE(ReadFile(path) == box) << "a refused box is left as it was";
      continue;
    }
    ASSERT_GT(handle, 0);
    EXPECT_EQ(_BoxClose(handle), 0);
    EXPECT_TRUE(ClosedCleanly(ReadFile(path)));
    EXPECT_EQ(DumpBox(path), both);
  }
}

}  // namespace
