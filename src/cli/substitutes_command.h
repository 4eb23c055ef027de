#pragma once
// The substitutes command: the candidates for one part at one need, priced as a BOM line would be.
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "bom/substitutes_answer.h"
#include "client/backend.h"
#include "digikey/client.h"

struct SubstitutesArgs {
  std::string part_number;
  uint64_t need = 1;
  unsigned limit = DEFAULT_SUGGESTIONS;
  std::string format = "json";  // json or table
  std::optional<std::string> api;
};

Result<Ok> run_substitutes(const SubstitutesArgs& args);

/// The answer of the backend's substitutes action; its refusal is the error.
Result<SubstitutesAnswer> substitutes_from_backend(const Backend& backend, const std::string& part_number,
                                                   uint64_t need, unsigned limit);

/// The same asked of DigiKey through `client`; a part whose look-up failed is the error.
Result<SubstitutesAnswer> substitutes_directly(DigikeyClient& client, const std::string& part_number, uint64_t need,
                                               unsigned limit);
