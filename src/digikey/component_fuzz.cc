// The record reader on any JSON document: what it accepts must write back and read
// again as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "digikey/component.h"
#include "base/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  auto result = search_result_from_json(*value);
  if (value->is_object() && value->contains("components") && value->at("components").is_array())
    for (const auto& element : value->at("components")) (void)component_from_json(element);
  if (!result) return 0;
  nlohmann::json written = to_json(*result);
  (void)written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = search_result_from_json(written);
  if (!again || *again != *result) {
    std::fprintf(stderr, "a record read does not survive writing and reading again\n");
    std::abort();
  }
  return 0;
}
