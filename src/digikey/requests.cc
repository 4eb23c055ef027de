#include "digikey/requests.h"

Result<SearchResult> keyword_search(const std::string&, const std::string&, const std::string&, uint32_t, bool) {
  return std::unexpected("not implemented yet");
}
Result<SearchResult> part_lookup(const std::string&, const std::string&, const std::string&) {
  return std::unexpected("not implemented yet");
}
Result<uint64_t> test_query(const std::string&, const std::string&) { return std::unexpected("not implemented yet"); }
