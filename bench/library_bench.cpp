// The card-box library's cost per card, replaying boxfill's calls for one
// record (delete, create, 10 writes, the "ATTR" write, copy, delete) into
// a box on disk that already holds range(0) cards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "box_helpers.h"
#include "zdtm.h"
#include "zdtm_reader.h"

namespace {

// One record of boxfill's: fields T000 to T009 of 16 bytes each.
TestFields BenchFields() {
  TestFields fields;
  for (int i = 0; i < 10; ++i)
    fields.emplace_back(Tag(("T00" + std::to_string(i)).c_str()),
                        std::string(16, static_cast<char>('a' + i)));
  return fields;
}

int AddCard(int box, const TestFields &fields) {
  BoxHandle handle{box};
  return AddCardTo(&handle, fields);
}

// A box on disk holding cards cards of 10 fields of 16 bytes, removed with
// its directory at the end.
struct BenchBox {
  explicit BenchBox(int64_t cards) {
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
  TestFields values = BenchFields();
};

void BM_AddCard(benchmark::State &state) {
  BenchBox bench(state.range(0));
  const std::string &path = bench.path;
  const TestFields &values = bench.values;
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
    std::string message;
    zdtm::reader::Box opened = zdtm::reader::Box::Open(bench.path, &message);
    if (!opened) state.SkipWithError(message.c_str());
    benchmark::DoNotOptimize(opened.get());
  }
}

BENCHMARK(BM_OpenBox)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
