// A backend's answer to search or part as the one-shot commands read it: a record or
// an error text that is bounded and safe to print.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/commands.h"
#include "base/json_text.h"
#include "base/outside_text.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto result = read_backend_answer(*value);
  if (result) return 0;
  const std::string& error = result.error();
  bool control = false;
  for (unsigned char c : error) control = control || c < 0x20 || c == 0x7F;
  if (control || !valid_utf8(error) || error.size() > OUTSIDE_TEXT_MAX + 32) {
    std::fprintf(stderr, "error text not fit to print: %.200s\n", error.c_str());
    std::abort();
  }
  return 0;
}
