// What orvane-cli prints, read by open_tab: the layout on standard output, or the
// reason on standard error of a failed run. The first byte picks which.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/tab/workspace_tab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool failing = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  int calls = 0;
  ProcessRunner cli = [&](const std::vector<std::string>&) -> Result<ProcessOutcome> {
    if (calls++ > 0) return ProcessOutcome{true, 0, "ok\n", ""};
    if (failing) return ProcessOutcome{true, 1, "", text};
    return ProcessOutcome{true, 0, text, ""};
  };
  auto opened = open_tab("DigiKey Search", "http://127.0.0.1:8891/", "<svg/>", cli);
  if (!opened)
    for (unsigned char c : opened.error())
      if (c < 0x20 || c == 0x7F) {
        std::fprintf(stderr, "control character in a tab error: %.200s\n", opened.error().c_str());
        std::abort();
      }
  return 0;
}
