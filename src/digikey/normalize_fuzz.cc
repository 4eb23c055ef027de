// normalize_product on any JSON value: it must give a Component, which must write and
// read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "digikey/component.h"
#include "base/json_text.h"
#include "digikey/normalize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  Component component = normalize_product(*value);
  nlohmann::json written = to_json(component);
  (void)written.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = component_from_json(written);
  if (!again || *again != component) {
    std::fprintf(stderr, "a normalised component does not survive writing and reading again\n");
    std::abort();
  }
  return 0;
}
