#include "digikey/requests.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "digikey/api_origin.h"
#include "digikey/json_text.h"
#include "digikey/normalize.h"
#include "digikey/redact.h"
#include "digikey/token.h"
#include "digikey/utf8.h"
#include "net/http_client.h"

using nlohmann::json;

namespace {

constexpr uint32_t MAX_LIMIT = 50;

Result<json> send_product_request(const std::string& client_id, const std::string& client_secret,
                                  const std::string& method, const std::string& path, const std::optional<json>& body) {
  auto token = get_access_token(client_id, client_secret);
  if (!token) return std::unexpected(token.error());
  auto origin = api_origin_from_env();
  if (!origin) return std::unexpected(origin.error());

  HttpRequest request{.method = method, .url = api_base(*origin) + "/" + path};
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + *token},
      {"X-DIGIKEY-Client-Id", client_id},
      {"X-DIGIKEY-Locale-Site", "US"},
      {"X-DIGIKEY-Locale-Language", "en"},
      {"X-DIGIKEY-Locale-Currency", "USD"},
  };
  if (body) request.body = body->dump();

  auto response = http_send(request);
  if (!response)
    return std::unexpected("DigiKey API request failed: " + redacted_outside_text(response.error(), client_secret));
  if (response->status >= 400)
    return std::unexpected("DigiKey API " + std::to_string(response->status) + ": " +
                           redacted_outside_text(std::move(response->body), client_secret));
  auto parsed = parse_json_text(response->body);
  if (!parsed)
    return std::unexpected("DigiKey API JSON parse failed: " + redacted_outside_text(parsed.error(), client_secret));
  return parsed;
}

Result<json> post_keyword_request(const std::string& client_id, const std::string& client_secret, const json& body) {
  return send_product_request(client_id, client_secret, "POST", "search/keyword", body);
}

uint64_t products_count(const json& answer) {
  auto it = answer.is_object() ? answer.find("ProductsCount") : answer.end();
  if (it == answer.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
  return 0;
}

SearchResult not_found(std::string query) {
  return {.components = {}, .count = 0, .query = std::move(query), .exact_match = false};
}

}  // namespace

Result<SearchResult> keyword_search(const std::string& client_id, const std::string& client_secret,
                                    const std::string& keyword, uint32_t limit, bool in_stock_only) {
  std::string query(trim_white_space(keyword));
  if (query.empty()) return std::unexpected("keyword is required");
  // A JSON body cannot carry broken UTF-8; refuse it rather than alter the keyword.
  if (!valid_utf8(query)) return std::unexpected("keyword is not valid UTF-8");

  json body = {{"Keywords", query}, {"Limit", std::clamp<uint32_t>(limit, 1, MAX_LIMIT)}, {"Offset", 0}};
  if (in_stock_only) body["FilterOptionsRequest"] = {{"SearchOptions", json::array({"InStock"})}};
  auto answer = post_keyword_request(client_id, client_secret, body);
  if (!answer) return std::unexpected(answer.error());

  SearchResult result{.count = products_count(*answer), .query = std::move(query)};
  auto products = answer->is_object() ? answer->find("Products") : answer->end();
  if (products != answer->end() && products->is_array()) {
    result.components.reserve(products->size());
    for (const json& product : *products) result.components.push_back(normalize_product(product));
  }
  return result;
}

Result<SearchResult> part_lookup(const std::string& client_id, const std::string& client_secret,
                                 const std::string& part_number) {
  std::string query(trim_white_space(part_number));
  if (query.empty()) return std::unexpected("partNumber is required");
  // The query travels on as JSON, which cannot carry broken UTF-8.
  if (!valid_utf8(query)) return std::unexpected("partNumber is not valid UTF-8");

  auto answer = send_product_request(client_id, client_secret, "GET",
                                     "search/" + percent_encode(query) + "/productdetails", std::nullopt);
  if (!answer) {
    if (answer.error().find(" 404") != std::string::npos) return not_found(std::move(query));
    return std::unexpected(answer.error());
  }
  auto product = answer->is_object() ? answer->find("Product") : answer->end();
  if (product == answer->end() || product->is_null()) return not_found(std::move(query));
  return SearchResult{.components = {normalize_product(*product)}, .count = 1, .query = std::move(query),
                      .exact_match = true};
}

Result<uint64_t> test_query(const std::string& client_id, const std::string& client_secret) {
  auto answer = post_keyword_request(client_id, client_secret, {{"Keywords", "resistor"}, {"Limit", 1}, {"Offset", 0}});
  if (!answer) return std::unexpected(answer.error());
  return products_count(*answer);
}
