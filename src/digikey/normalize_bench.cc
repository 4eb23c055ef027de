// Normalising one full page of a keyword search (50 realistic products).
#include <benchmark/benchmark.h>

#include <fstream>

#include "digikey/normalize.h"

namespace {

// Reads the fixture from the source tree named by ORVANE_SOURCE_DIR at build time; if the file
// cannot be read, parse throws before any timing starts.
nlohmann::json search_answer() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/digikey/search_products.json");
  return nlohmann::json::parse(in);
}

void BM_NormalizeSearchPage(benchmark::State& state) {
  const nlohmann::json answer = search_answer();
  const nlohmann::json& products = answer["Products"];
  for (auto _ : state) {
    std::vector<Component> components;
    // Reserving up front keeps vector growth out of the timed loop, so it measures
    // normalize_product alone.
    components.reserve(products.size());
    for (const auto& product : products) components.push_back(normalize_product(product));
    benchmark::DoNotOptimize(components.data());
  }
  // Items are products, so the rate is products normalised per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(products.size()));
}
BENCHMARK(BM_NormalizeSearchPage)->Unit(benchmark::kMicrosecond);

// Parsing the answer text as well, as a search does.
void BM_ParseAndNormalizeSearchPage(benchmark::State& state) {
  // Re-serialised once, outside the loop, so the timed text is nlohmann's compact dump and not the
  // fixture file's own bytes.
  const std::string text = search_answer().dump();
  for (auto _ : state) {
    nlohmann::json answer = nlohmann::json::parse(text);
    std::vector<Component> components;
    for (const auto& product : answer["Products"]) components.push_back(normalize_product(product));
    benchmark::DoNotOptimize(components.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseAndNormalizeSearchPage)->Unit(benchmark::kMicrosecond);

}  // namespace
