// What the SQLite file adds to a miss: storing one answer of 50 realistic components (memory and file), and a
// miss's look into the file. The file lives where the bench runs (build/bench), on the machine's own disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "digikey/normalize.h"
#include "store/sqlite_store.h"

namespace {

std::string answer_text() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/search_products.json");
  nlohmann::json answer = nlohmann::json::parse(in);
  SearchResult result{.count = answer["Products"].size(), .query = "e"};
  for (const auto& product : answer["Products"]) result.components.push_back(normalize_product(product));
  return to_json(result).dump();
}

// A fresh file per run, removed afterwards.
struct BenchFile {
  std::string path = (std::filesystem::current_path() / "sqlite-store-bench.db").string();
  BenchFile() { clear(); }
  ~BenchFile() { clear(); }
  void clear() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
};

std::shared_ptr<SqliteStore> open_store(const std::string& path) {
  auto store = std::make_shared<SqliteStore>();
  store->path = path;
  if (auto opened = open_sqlite_file(*store); !opened) throw std::runtime_error(opened.error());
  store->on_failure = [](const std::string& error) { throw std::runtime_error(error); };
  return store;
}

// Distinct keys, as misses are: each store adds a row (and, past 200, evicts from memory).
void BM_SqliteSave(benchmark::State& state) {
  BenchFile file;
  AnswerStore store = sqlite_store(open_store(file.path));
  const JsonText text = map_body(answer_text());
  int64_t n = 0;
  for (auto _ : state) store.save("s:e:" + std::to_string(n++) + ":false", {text, wall_now()});
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text->size));
}
BENCHMARK(BM_SqliteSave)->Unit(benchmark::kMicrosecond);

void BM_MemorySave(benchmark::State& state) {
  AnswerStore store = memory_store();
  const JsonText text = map_body(answer_text());
  int64_t n = 0;
  for (auto _ : state) store.save("s:e:" + std::to_string(n++) + ":false", {text, wall_now()});
}
BENCHMARK(BM_MemorySave)->Unit(benchmark::kMicrosecond);

// A miss looks into the file before it asks DigiKey: here for a key another process stored.
void BM_SqliteLoadFromFile(benchmark::State& state) {
  BenchFile file;
  AnswerStore writer = sqlite_store(open_store(file.path));
  const JsonText text = map_body(answer_text());
  for (int i = 0; i < 1000; ++i) writer.save("s:e:" + std::to_string(i) + ":false", {text, wall_now()});
  AnswerStore reader = sqlite_store(open_store(file.path));
  int64_t n = 0;
  for (auto _ : state) {
    // A load always reads the file, whatever memory holds: another process may have stored a newer answer.
    auto found = reader.load("s:e:" + std::to_string(n++ % 1000) + ":false");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_SqliteLoadFromFile)->Unit(benchmark::kMicrosecond);

}  // namespace
