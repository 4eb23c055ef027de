// The service's POST / body, through the whole request handler, with DigiKey faked:
// every body must get a JSON answer of 200 or 400, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/json_text.h"
#include "service/routes.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& body) {
  std::fprintf(stderr, "%s: %.200s\n", what, body.c_str());
  std::abort();
}

ServiceContext& context() {
  static ServiceContext* c = [] {
    auto* c = new ServiceContext;
    c->has_credentials = true;
    c->digikey.keyword_search = [](const std::string& keyword, uint32_t limit,
                                   bool, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
      if (keyword.empty()) return std::unexpected(DigikeyError{std::nullopt, "keyword is required"});
      return SearchResult{.components = {}, .count = limit, .query = keyword};
    };
    c->digikey.part_lookup = [](const std::string& part, const DigikeyLocale&) -> DigikeyResult<SearchResult> {
      if (part.empty()) return std::unexpected(DigikeyError{std::nullopt, "partNumber is required"});
      return SearchResult{.components = {}, .count = 0, .query = part, .exact_match = false};
    };
    c->digikey.test_query = []() -> DigikeyResult<uint64_t> { return 7; };
    return c;
  }();
  return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HttpServerRequest request{.method = "POST", .target = "/", .headers = {},
                            .body = std::string(reinterpret_cast<const char*>(data), size)};
  HttpAnswer answer = handle_request(context(), request);
  if (answer.status != 200 && answer.status != 400) fail("unexpected status", request.body);
  std::string_view text = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed->is_object()) fail("answer is not a JSON object", request.body);
  if (answer.status == 400) {
    auto error = parsed->find("error");
    if (parsed->size() != 1 || error == parsed->end() || !error->is_string())
      fail("400 without an error", request.body);
  }
  return 0;
}
