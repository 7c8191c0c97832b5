// Where a box's log ends: a torn tail told from corruption by the durable
// end (version 2) or by a run of records to the end of the file (version
// 1), in one pass over the tail whatever its bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "box_helpers.h"
#include "format.h"
#include "process.h"
#include "test_text.h"
#include "zdtm.h"

namespace {

using zdtm::kHeaderSize;
using zdtm::kHeaderSizeV1;

// A kCard record of card number with one NAME field.
std::string CardRecord(uint16_t number, const std::string &name) {
  std::string payload;
  zdtm::PutFixed16(&payload, number);
  zdtm::PutVarint(&payload, 1);
  payload += "NAME";
  zdtm::PutVarint(&payload, uint64_t{name.size()} << 1);
  payload += name;
  std::string record;
  zdtm::AppendRecord(&record, zdtm::kCard, payload);
  return record;
}

std::string Commit() {
  std::string record;
  zdtm::AppendRecord(&record, zdtm::kCommit, "");
  return record;
}

const std::string kAnnBatch = CardRecord(1, "Ann") + Commit();
const std::string kBoBatch = CardRecord(2, "Bo") + Commit();
const std::string kAnn = "card 1\n  NAME \"Ann\"\n";
const std::string kAnnBo = kAnn + "card 2\n  NAME \"Bo\"\n";

// The batch with one byte of its card's value changed: its crc fails.
std::string Damaged(std::string batch) {
  batch[zdtm::kFrameSize + 10] ^= 0x20;
  return batch;
}

std::string Corrupt(uint64_t offset) {
  return "error: corrupt at byte offset " + std::to_string(offset);
}

// A version 2 box of records synced up to durable bytes into them.
std::string V2(const std::string &records, size_t durable) {
  return zdtm::EncodeHeader(kHeaderSize + durable) + records;
}

// A version 1 box: the committed fixture's header, then records.
std::string V1(const std::string &records) {
  return ReadFile(TEST_DATA_DIR "/contacts.box").substr(0, kHeaderSizeV1) + records;
}

struct Row {
  std::string name;
  std::string box;
  std::string dump;  // what boxdump shows, or the error
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::vector<Row> Rows() {
  const std::string ones(100000, '\x01');
  const size_t ann = kAnnBatch.size();
  return {
      {"zeros after the durable end", V2(kAnnBatch + std::string(5000, '\0'), ann), kAnn},
      {"0x01 bytes after the durable end", V2(kAnnBatch + ones, ann), kAnn},
      {"a batch without its commit after the durable end", V2(kAnnBatch + CardRecord(2, "Bo"), ann),
       kAnn},
      {"a batch cut short after the durable end", V2(kAnnBatch + kBoBatch.substr(0, 12), ann),
       kAnn},
      {"nothing after a hole is shown", V2(kAnnBatch + Damaged(kBoBatch) + kBoBatch, ann), kAnn},
      {"records that check out after the durable end count", V2(kAnnBatch + kBoBatch, 0), kAnnBo},
      {"a damaged record before the durable end", V2(Damaged(kAnnBatch) + kBoBatch, 2 * ann),
       Corrupt(kHeaderSize)},
      {"a file cut short at a batch before its durable end", V2(kAnnBatch, ann + 100), kAnn},
      {"a file cut short inside a batch before its durable end",
       V2(kAnnBatch + kBoBatch.substr(0, 7), 2 * ann), kAnn},
      {"a durable end inside a batch", V2(kAnnBatch + kBoBatch, ann + 5),
       Corrupt(kHeaderSize + ann)},
      {"a record that makes no sense after the durable end",
       [&] {
         std::string deletion;
         zdtm::AppendRecord(&deletion, zdtm::kDelete, std::string("\x07\x00", 2));
         return V2(kAnnBatch + deletion + Commit(), ann);
       }(),
       Corrupt(kHeaderSize + ann)},
      {"both meta slots damaged: read by the torn-tail rules",
       [&] {
         std::string box = V2(kAnnBatch + Damaged(kBoBatch), 2 * ann);
         box[zdtm::kMetaSlotOffset[0]] ^= 1;
         box[zdtm::kMetaSlotOffset[1]] ^= 1;
         return box;
       }(),
       kAnn},
      {"version 1: zeros after the last commit", V1(kAnnBatch + std::string(5000, '\0')), kAnn},
      {"version 1: 0x01 bytes after the last commit", V1(kAnnBatch + ones), kAnn},
      {"version 1: a batch cut short", V1(kAnnBatch + kBoBatch.substr(0, 12)), kAnn},
      {"version 1: a damaged record, then records to the end", V1(Damaged(kAnnBatch) + kBoBatch),
       Corrupt(kHeaderSizeV1)},
      {"version 1: a damaged record, then records and zeros to the end",
       V1(Damaged(kAnnBatch) + kBoBatch + std::string(300, '\0')), Corrupt(kHeaderSizeV1)},
      {"version 1: a damaged record, then records and other bytes",
       V1(kAnnBatch + Damaged(kBoBatch) + kBoBatch + "xyz"), kAnn},
  };
}

class LogReaderTest : public testing::TestWithParam<Row> {};

TEST_P(LogReaderTest, WhereTheLogEnds) {
  TempDir dir;
  std::string path = dir.path() + "/t.box";
  WriteFile(path, GetParam().box);
  EXPECT_EQ(DumpBox(path), GetParam().dump);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogReaderTest, testing::ValuesIn(Rows()), RowName());

// A card of 20 MiB of 0x01 bytes cut 1 MiB before its end: each offset of
// the tail claims a length that fits in the file, and the reader computes
// a crc over it once, not at every offset.
TEST(LogReaderTest, LargeCardCutShort) {
  TempDir dir;
  std::string path = dir.path() + "/big.box";
  int box = _BoxOpen(path.c_str());
  ASSERT_EQ(AddCard(box, "small", "1"), 0);
  ASSERT_EQ(_BoxClose(box), 0);
  const long synced = FileSize(path);
  box = _BoxOpen(path.c_str());
  ASSERT_EQ(AddCard(box, std::string(20u << 20, '\x01'), "2"), 0);
  ASSERT_EQ(_BoxClose(box), 0);
  std::string small = "card 1\n  NAME \"small\"\n  TELE \"1\"\n  ATTR \"\\x00\"\n";

  // As a power cut leaves it, synced before the large card.
  std::string file = ReadFile(path);
  file.replace(0, kHeaderSize, zdtm::EncodeHeader(static_cast<uint64_t>(synced)));
  file.resize(file.size() - (1u << 20));
  WriteFile(path, file);
  EXPECT_EQ(DumpBox(path), small);

  // The same records in a version 1 box.
  WriteFile(path, V1(file.substr(kHeaderSize)));
  EXPECT_EQ(DumpBox(path), small);
}

}  // namespace
