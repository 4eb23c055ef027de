// Reading a large BOM: 10,000 rows shaped like a KiCad symbol-fields export (quoted cells, grouped
// references, a DNP column), a fifth of them naming a part another row names too.
#include <benchmark/benchmark.h>

#include <string>

#include "bom/bom_sheet.h"

namespace {

std::string kicad_rows(int rows) {
  std::string text = R"("Reference","Value","Datasheet","Footprint","Qty","DNP","MPN","DigiKey")" "\n";
  for (int i = 0; i < rows; ++i) {
    const int part = i % 5 == 4 ? i - 1 : i;  // every fifth row repeats the part of the row before
    const std::string n = std::to_string(part);
    text += "\"R" + std::to_string(2 * i) + ",R" + std::to_string(2 * i + 1) + R"(","10k","~",)";
    text += R"("Resistor_SMD:R_0603_1608Metric","2",")" + std::string(i % 50 == 0 ? "DNP" : "") + "\",";
    text += "\"RC0603FR-07" + n + "L\",\"311-" + n + "-1-ND\"\n";
  }
  return text;
}

void BM_ReadBom10k(benchmark::State& state) {
  const std::string text = kicad_rows(10000);
  std::size_t lines = 0;
  for (auto _ : state) {
    auto sheet = read_bom(text, "bench.csv");
    if (!sheet) {
      state.SkipWithError(sheet.error().c_str());
      break;
    }
    lines = sheet->lines.size();
    benchmark::DoNotOptimize(sheet->lines.data());
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadBom10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
