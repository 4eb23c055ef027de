// normalize_packagings and the offer's reader on any JSON document: the packagings of anything
// must write and read back as themselves, and so must any offer the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "digikey/normalize.h"
#include "digikey/packaging.h"

namespace {

void must_survive(const PartOffer& offer) {
  nlohmann::json written = to_json(offer);
  (void)written.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto again = part_offer_from_json(written);
  if (!again || *again != offer) {
    std::fprintf(stderr, "an offer does not survive writing and reading again\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  PartOffer offer{.result = {.components = {normalize_product(*value)}, .count = 1, .query = "q", .exact_match = true},
                  .packagings = normalize_packagings(*value)};
  for (const Packaging& p : offer.packagings)
    for (size_t i = 0; i < p.breaks.size(); ++i)
      if (p.breaks[i].qty == 0 || p.breaks[i].unit < 0 || (i > 0 && p.breaks[i].qty <= p.breaks[i - 1].qty)) {
        std::fprintf(stderr, "a price break is zero, negative or out of order\n");
        std::abort();
      }
  must_survive(offer);
  if (auto read = part_offer_from_json(*value)) must_survive(*read);
  return 0;
}
