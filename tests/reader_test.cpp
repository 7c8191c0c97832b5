// The reader of zdtm_reader.h: a box's cards, fields and values as they
// were written, values read in pieces at any offset, the figures, the
// boxes it refuses and why; and a reader's view, which stays as it was at
// open while a writer appends, cuts a torn tail, compacts and converts a
// version 1 box beside it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "box_helpers.h"
#include "dump_format.h"
#include "format.h"
#include "process.h"
#include "zdtm.h"
#include "zdtm_reader.h"

namespace {

using zdtm::reader::Box;
using zdtm::reader::Field;
using zdtm::reader::FieldCursor;

std::string TagText(const Field &field) {
  return std::string(reinterpret_cast<const char *>(field.tag), 4);
}

// Every card's fields as "N TAG=value" lines, the values read in pieces
// of piece bytes.
std::string ReadAll(const Box &box, size_t piece) {
  std::string out;
  FieldCursor fields(box);
  std::vector<char> buffer(piece);
  for (long n = box.NextCard(-1); n >= 0; n = box.NextCard(n)) {
    EXPECT_TRUE(fields.Start(static_cast<unsigned>(n)));
    Field field;
    int step;
    while ((step = fields.Next(&field)) == 1) {
      out += std::to_string(n) + " " + TagText(field) + "=";
      for (uint32_t at = 0; at < field.length;) {
        long got = box.Read(field, at, buffer.data(), buffer.size());
        EXPECT_GT(got, 0);
        if (got <= 0) return out;
        out.append(buffer.data(), static_cast<size_t>(got));
        at += static_cast<uint32_t>(got);
      }
      out += "\n";
    }
    EXPECT_EQ(step, 0);
  }
  return out;
}

TEST(ReaderTest, CardsFieldsAndValues) {
  TempDir dir;
  const std::string path = dir.path() + "/r.box";
  const std::string big(200 << 10, 'b');  // past the window and a piece
  int handle = _BoxOpen(path.c_str());
  ASSERT_GT(handle, 0);
  AddCard(handle, "Ann", "1");
  AddCard(handle, big, "2");
  AddCard(handle, "Cy", "3");
  ASSERT_EQ(_CardDelete(handle, 1), 0);
  // A card changed field by field after it was written: listed, not read
  // from one record.
  TestKey tele(3, "TELE");
  ASSERT_EQ(_CardWrite(handle, tele.bytes, "33", 2), 0);
  TestKey note(3, "NOTE");
  ASSERT_EQ(_CardWrite(handle, note.bytes, "n", 1), 0);
  uint16_t copy = 0;
  ASSERT_EQ(_CardCopy(handle, 3, &copy), 0);
  ASSERT_EQ(_BoxClose(handle), 0);

  std::string message;
  Box box = Box::Open(path, &message);
  ASSERT_TRUE(box) << message;
  // The copy took the number card 1 left.
  ASSERT_EQ(copy, 1);
  EXPECT_TRUE(box.Has(2));
  EXPECT_FALSE(box.Has(4));
  EXPECT_EQ(box.NextCard(-1), 1);
  EXPECT_EQ(box.NextCard(1), 2);
  EXPECT_EQ(box.NextCard(2), 3);
  EXPECT_EQ(box.NextCard(3), -1);
  const std::string zero(1, '\0');
  const std::string expected = "2 NAME=" + big + "\n2 TELE=2\n2 ATTR=" + zero +
                               "\n3 NAME=Cy\n3 TELE=33\n3 ATTR=" + zero + "\n3 NOTE=n\n";
  const std::string copied = "1 NAME=Cy\n1 TELE=33\n1 ATTR=" + zero + "\n1 NOTE=n\n";
  for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}, size_t{1} << 20})
    EXPECT_TRUE(ReadAll(box, piece) == copied + expected) << piece;

  // A value at an offset, and compared in place.
  FieldCursor fields(box);
  ASSERT_TRUE(fields.Start(2));
  Field name;
  ASSERT_EQ(fields.Next(&name), 1);
  char tail[16];
  EXPECT_EQ(box.Read(name, name.length - 3, tail, sizeof tail), 3);
  EXPECT_EQ(box.Read(name, name.length, tail, sizeof tail), 0);
  EXPECT_EQ(box.ValueEquals(name, big.data(), big.size()), 1);
  std::string other = big;
  other.back() = 'c';
  EXPECT_EQ(box.ValueEquals(name, other.data(), other.size()), 0);
  EXPECT_EQ(box.ValueEquals(name, big.data(), big.size() - 1), 0);
  EXPECT_FALSE(fields.Start(4));
  EXPECT_FALSE(fields.Start(0x10000));

  zdtm_box_figures figures = box.CountFigures();
  EXPECT_EQ(figures.cards, 3u);
  EXPECT_EQ(figures.system_card, 0);
  EXPECT_EQ(figures.free_numbers, 0xFEFFu - 3);
  EXPECT_EQ(figures.fields, 11u);
  EXPECT_EQ(figures.value_bytes, big.size() + 2 + 2 * (2 + 2 + 1 + 1));
  EXPECT_EQ(figures.file_bytes, static_cast<uint64_t>(FileSize(path)));
  EXPECT_EQ(figures.version, 2u);
}

TEST(ReaderTest, BoxesItRefuses) {
  TempDir dir;
  dir.Write("text.box",
            "not a box at all, but text of some length past the header's 96 bytes, "
            "so that it is read as one");
  dir.Write("flipped.box", FlipMiddleByte(OneCardBox()));
  ASSERT_EQ(mkdir((dir.path() + "/dir.box").c_str(), 0755), 0);
  // A header cut short, where boxes are made with links: no new box's.
  dir.Write("short.box", zdtm::EncodeHeader(zdtm::kHeaderSize).substr(0, 40));
  const struct {
    const char *name;
    int code;
    std::string message;
  } cases[] = {
      {"missing.box", ZDTM_FILE_NOT_FOUND, "no such file"},
      {"text.box", ZDTM_FILE_NOT_FOUND, "not a box"},
      {"dir.box", ZDTM_FILE_NOT_FOUND, "not a box (not a regular file)"},
      {"flipped.box", ZDTM_FILE_NOT_FOUND, "corrupt at byte offset 126"},
      {"short.box", ZDTM_FILE_NOT_FOUND, "corrupt at byte offset 32"},
  };
  for (const auto &c : cases) {
    std::string message;
    int code = 0;
    Box box = Box::Open(dir.path() + "/" + c.name, &message, &code);
    EXPECT_FALSE(box) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// Readers opened before and while a writer works in a loop beside them:
// appending, cutting the torn tail left after each close, compacting (most
// cards are deleted again) and, at its first open, converting the version
// 1 box it starts from.  Each reader's dump is the one it gave at open,
// every time it is asked.
TEST(ReaderTest, AViewStaysBesideAWriter) {
  TempDir dir;
  const std::string path = dir.path() + "/c.box";
  WriteFile(path, ReadFile(TEST_DATA_DIR "/contacts.box"));
  struct View {
    Box box;
    std::string dump;
  };
  std::vector<View> views;
  auto open_view = [&] {
    std::string message;
    View view{Box::Open(path, &message), ""};
    ASSERT_TRUE(view.box) << message;
    ASSERT_TRUE(zdtm::AppendCards(view.box, &view.dump));
    views.push_back(std::move(view));
  };
  open_view();
  ASSERT_EQ(views[0].dump, ReadFile(EXAMPLES_DIR "/contacts.dump"));

  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // The files the path named: the version 1 box, the converted one and
  // each compaction's.
  std::vector<ino_t> files;
  auto note_file = [&] {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && (files.empty() || files.back() != info.st_ino))
      files.push_back(info.st_ino);
  };
  note_file();
  std::thread writer([&] {
    for (int round = 0; round < 12; ++round) {
      int box = _BoxOpen(path.c_str());
      if (box <= 0) break;
      for (uint16_t n = 1; n <= 200; ++n)
        if (n % 5 != 0) _CardDelete(box, n);
      for (int i = 0; i < 40; ++i) AddCard(box, "round " + std::to_string(round), "9");
      _BoxClose(box);
      note_file();
      // A torn tail, for the next open to cut: a record cut short.
      std::string torn = OneCardBox().substr(zdtm::kHeaderSize, 20);
      FILE *file = std::fopen(path.c_str(), "ab");
      if (file != nullptr) {
        std::fwrite(torn.data(), 1, torn.size(), file);
        std::fclose(file);
      }
      ++rounds;
    }
    done = true;
  });
  while (!done) {
    if (views.size() < 40) open_view();
    for (const View &view : views) {
      std::string again;
      EXPECT_TRUE(zdtm::AppendCards(view.box, &again));
      EXPECT_EQ(again, view.dump);
    }
  }
  writer.join();
  EXPECT_EQ(rounds, 12);
  EXPECT_GE(files.size(), 3u) << "no conversion or no compaction";
  // Readers were opened while the writer worked, not only before it.
  EXPECT_GT(views.size(), 3u);
  // The box, converted and compacted, reads as its last round left it.
  open_view();
  EXPECT_NE(views.back().dump.find("round 11"), std::string::npos) << views.back().dump;
  for (const View &view : views) {
    std::string again;
    EXPECT_TRUE(zdtm::AppendCards(view.box, &again));
    EXPECT_EQ(again, view.dump);
  }
}

}  // namespace
