// The card-box library's cost per card, replaying boxfill's calls for one
// record (delete, create, 10 writes, the "ATTR" write, copy, delete) into
// a box on disk that already holds range(0) cards.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "box.h"
#include "zdtm.h"

namespace {

struct Key {
  unsigned char bytes[8] = {0x00, 0xFF, 0, 0, 0, 0, 0, 0};
};

int AddCard(int box, const std::string *values) {
  static const char kZero = 0;
  Key key;
  _CardDelete(box, 0xFF00);
  if (_CardCreate(box, key.bytes) != 0) return -1;
  for (int i = 0; i < 10; ++i) {
    key.bytes[2] = 'T';
    key.bytes[3] = '0';
    key.bytes[4] = '0';
    key.bytes[5] = static_cast<unsigned char>('0' + i);
    _CardWrite(box, key.bytes, values[i].data(), static_cast<unsigned>(values[i].size()));
  }
  std::memcpy(key.bytes + 2, "ATTR", 4);
  _CardWrite(box, key.bytes, &kZero, 1);
  unsigned short id = 0;
  int code = _CardCopy(box, 0xFF00, &id);
  _CardDelete(box, 0xFF00);
  return code;
}

// A box on disk holding cards cards of 10 fields of 16 bytes, removed with
// its directory at the end.
struct BenchBox {
  explicit BenchBox(int64_t cards) {
    for (int i = 0; i < 10; ++i) values[i] = std::string(16, static_cast<char>('a' + i));
    if (mkdtemp(dir) == nullptr) return;
    path = std::string(dir) + "/bench.box";
    int box = _BoxOpen(path.c_str());
    for (int64_t i = 0; i < cards; ++i) AddCard(box, values);
    _BoxClose(box);
  }
  ~BenchBox() {
    unlink(path.c_str());
    rmdir(dir);
  }
  char dir[32] = "/tmp/boxfill-bench-XXXXXX";
  std::string path;
  std::string values[10];
};

void BM_AddCard(benchmark::State &state) {
  BenchBox bench(state.range(0));
  const std::string &path = bench.path;
  const std::string *values = bench.values;
  int box = _BoxOpen(path.c_str());
  int64_t added = 0;
  for (auto _ : state) {
    if (AddCard(box, values) != 0) {
      // The box is full: start again from the same number of cards.
      state.PauseTiming();
      _BoxClose(box);
      box = _BoxOpen(path.c_str());
      for (unsigned n = static_cast<unsigned>(state.range(0)) + 1; n <= 0xFEFF; ++n)
        _CardDelete(box, static_cast<unsigned short>(n));
      state.ResumeTiming();
    }
    ++added;
  }
  _BoxClose(box);
  state.SetItemsProcessed(added);
}

BENCHMARK(BM_AddCard)->Arg(1000)->Arg(60000)->Unit(benchmark::kMicrosecond);

// Opening a box of range(0) cards for reading: one replay of its log.
void BM_OpenBox(benchmark::State &state) {
  BenchBox bench(state.range(0));
  for (auto _ : state) {
    zdtm::OpenError error;
    auto opened = zdtm::Box::Open(bench.path, zdtm::Box::kReadOnly, &error);
    if (!opened) state.SkipWithError(error.message.c_str());
    benchmark::DoNotOptimize(opened.get());
  }
}

BENCHMARK(BM_OpenBox)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
