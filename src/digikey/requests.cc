/*
 * Sends the product requests of the DigiKey API and turns the answers into search results, offers,
 * substitutes or a count. Each public function trims and checks its input, then calls
 * rate_limit_pause, get_access_token and send_product_request in that order, returning the first
 * error met. send_product_request checks the origin, counts the call, sends with the bearer token
 * and locale headers, hands the response to record_answer, and turns transport errors, statuses of
 * 400 and up and unparsable bodies into messages with the client secret masked. Product details
 * and substitutions read DigiKey's own 404 as an empty answer.
 */
#include "digikey/requests.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/json_text.h"
#include "base/utf8.h"
#include "digikey/normalize.h"
#include "digikey/quota.h"
#include "digikey/redact.h"
#include "digikey/token.h"

using nlohmann::json;

namespace {

// Most products one keyword search asks for; keyword_search clamps the caller's limit to 1..50, so
// 0 becomes 1 and 51 or 4294967295 becomes 50.
constexpr uint32_t MAX_LIMIT = 50;

// The status defaults to none, so input checks and parse failures carry no HTTP status and cannot
// be taken for DigiKey's 404 in product_details.
std::unexpected<DigikeyError> failure(std::string message, std::optional<long> status = std::nullopt,
                                      DigikeyOutage outage = DigikeyOutage::none) {
  return std::unexpected(DigikeyError{status, std::move(message), outage});
}

// The product request itself, with a token in hand: its failures are its own, so a status in one
// is DigiKey's answer to this very request.
DigikeyResult<json> send_product_request(DigikeyClient& client, const std::string& token, const std::string& method,
                                         const std::string& path, const std::optional<json>& body,
                                         const DigikeyLocale& locale) {
  // Checked before headers are built or the call is counted, so a refused origin returns its own
  // message and nothing is sent from here.
  if (!client.origin) return failure(client.origin.error());
  const auto& [client_id, client_secret] = client.credentials;

  HttpRequest request{.method = method,
                      .url = api_base(*client.origin) + "/" + path,
                      .timeout = client.timeout,
                      .connect_timeout = client.timeout};
  // Seven headers in this fixed order; the tests compare the list as it stands, order included.
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"Authorization", "Bearer " + token},
      {"X-DIGIKEY-Client-Id", client_id},
      {"X-DIGIKEY-Locale-Site", locale.site},
      {"X-DIGIKEY-Locale-Language", locale.language},
      {"X-DIGIKEY-Locale-Currency", locale.currency},
  };
  // Only keyword searches pass a body, so GET requests go out with an empty one. dump() with no
  // indent is compact, and nlohmann::json keeps object members sorted by key.
  if (body) request.body = body->dump();

  // count_call runs before the send; an error from it stops the request unsent.
  if (auto limited = count_call(client)) return std::unexpected(*limited);
  auto response = client.send(request);
  // No status here; the transport text is masked, bounded and made inert, and transport_outage
  // classes it.
  if (!response)
    return failure("DigiKey API request failed: " + redacted_outside_text(response.error(), client_secret),
                   std::nullopt, transport_outage(response.error()));
  // record_answer sees every response, error statuses included, before the status check; when it
  // reports a limit, that error replaces the generic status message.
  if (auto limited = record_answer(client, *response)) return std::unexpected(*limited);
  // Any status of 400 or more fails with that status; 500 and up marks a server outage, so 503
  // gives server_error while 401 or 404 gives none.
  if (response->status >= 400)
    return failure("DigiKey API " + std::to_string(response->status) + ": " +
                       redacted_outside_text(std::move(response->body), client_secret),
                   response->status,
                   response->status >= 500 ? DigikeyOutage::server_error : DigikeyOutage::none);
  auto parsed = parse_json_text(response->body);
  // The parser's message can quote bytes of the body, so it is masked too.
  if (!parsed) return failure("DigiKey API JSON parse failed: " + redacted_outside_text(parsed.error(), client_secret));
  return std::move(*parsed);
}

DigikeyResult<json> post_keyword_request(DigikeyClient& client, const json& body, const DigikeyLocale& locale) {
  if (auto paused = rate_limit_pause(client)) return std::unexpected(*paused);
  auto token = get_access_token(client);
  if (!token) return std::unexpected(token.error());
  return send_product_request(client, *token, "POST", "search/keyword", body, locale);
}

// DigiKey's total match count, not the page size; a missing member, or one non_negative_integer
// rejects such as "7" or -7, gives 0.
uint64_t products_count(const json& answer) {
  const json* count = find_member(answer, "ProductsCount");
  return count ? non_negative_integer(*count).value_or(0) : 0;
}

// The locale an answer carries: only one that is not the default, asked or used, so that default answers
// read as they always have.
std::optional<DigikeyLocale> answer_locale(const DigikeyLocale& asked, const DigikeyLocale& used) {
  // Example: default asked and UK used returns the UK locale; default both ways returns nothing.
  if (is_default_locale(asked) && is_default_locale(used)) return std::nullopt;
  return used;
}

SearchResult not_found(std::string query, const DigikeyLocale& asked) {
  return {.components = {}, .count = 0, .query = std::move(query), .exact_match = false,
          .locale = answer_locale(asked, asked)};
}

// What one product-details request said: the trimmed part number and DigiKey's product, null when
// there is none.
struct Details {
  std::string query;
  // Null when DigiKey answered 404, answered something not an object, or left out Product.
  json product;
  // On a 404 both are the requested locale, since no answer names one.
  DigikeyLocale asked, used;
};

DigikeyResult<Details> product_details(DigikeyClient& client, const std::string& part_number,
                                       const DigikeyLocale& locale) {
  std::string query(trim_white_space(part_number));
  if (query.empty()) return failure("partNumber is required");
  // The query travels on as JSON, which cannot carry broken UTF-8.
  if (!valid_utf8(query)) return failure("partNumber is not valid UTF-8");

  if (auto paused = rate_limit_pause(client)) return std::unexpected(*paused);
  auto token = get_access_token(client);
  if (!token) return std::unexpected(token.error());
  // The trimmed part number becomes one percent-encoded path segment, so "ABC 123/X" is sent as
  // ABC%20123%2FX and cannot add a path level.
  auto answer = send_product_request(client, *token, "GET", "search/" + percent_encode(query) + "/productdetails",
                                     std::nullopt, locale);
  if (!answer) {
    // Only DigiKey saying 404 to this very request means the part does not exist; a 404 from the token
    // endpoint, or "404" in some other error's text, is a failure and must not be cached as an answer.
    if (answer.error().status == 404) return Details{std::move(query), nullptr, locale, locale};
    return std::unexpected(answer.error());
  }
  // locale_used derives the used locale from the answer and the requested one; the tests show the
  // requested one standing when the answer names none.
  Details details{std::move(query), nullptr, locale, locale_used(*answer, locale)};
  // An answer that is not an object, or has no Product member, keeps product null and so reads as
  // not found.
  if (answer->is_object())
    if (auto product = answer->find("Product"); product != answer->end()) details.product = std::move(*product);
  return details;
}

SearchResult lookup_result(Details details) {
  if (details.product.is_null()) return not_found(std::move(details.query), details.asked);
  return SearchResult{.components = {normalize_product(details.product, details.used.currency)}, .count = 1,
                      .query = std::move(details.query), .exact_match = true,
                      .locale = answer_locale(details.asked, details.used)};
}

}  // namespace

DigikeyResult<SearchResult> keyword_search(DigikeyClient& client, const std::string& keyword, uint32_t limit,
                                           bool in_stock_only, const DigikeyLocale& locale) {
  std::string query(trim_white_space(keyword));
  if (query.empty()) return failure("keyword is required");
  // A JSON body cannot carry broken UTF-8; refuse it rather than alter the keyword.
  if (!valid_utf8(query)) return failure("keyword is not valid UTF-8");

  // Offset is always 0: only the first page of at most MAX_LIMIT products is asked for.
  json body = {{"Keywords", query}, {"Limit", std::clamp<uint32_t>(limit, 1, MAX_LIMIT)}, {"Offset", 0}};
  if (in_stock_only) body["FilterOptionsRequest"] = {{"SearchOptions", json::array({"InStock"})}};
  auto answer = post_keyword_request(client, body, locale);
  if (!answer) return std::unexpected(answer.error());

  const DigikeyLocale used = locale_used(*answer, locale);
  // count is DigiKey's total, which can exceed the number of components on this page.
  SearchResult result{.count = products_count(*answer), .query = std::move(query),
                      .locale = answer_locale(locale, used)};
  const json* products = find_member(*answer, "Products");
  // A missing or non-array Products member gives no components; otherwise every element is
  // normalised in order, non-objects included, so none is dropped.
  if (products && products->is_array()) {
    result.components.reserve(products->size());
    for (const json& product : *products) result.components.push_back(normalize_product(product, used.currency));
  }
  return result;
}

DigikeyResult<SearchResult> part_lookup(DigikeyClient& client, const std::string& part_number,
                                        const DigikeyLocale& locale) {
  auto details = product_details(client, part_number, locale);
  if (!details) return std::unexpected(details.error());
  return lookup_result(std::move(*details));
}

DigikeyResult<PartOffer> part_offer_lookup(DigikeyClient& client, const std::string& part_number,
                                           const DigikeyLocale& locale) {
  auto details = product_details(client, part_number, locale);
  if (!details) return std::unexpected(details.error());
  // The packagings must be read here, before details is moved into lookup_result on the next line;
  // a null product gives none.
  std::vector<Packaging> packagings = normalize_packagings(details->product);
  return PartOffer{.result = lookup_result(std::move(*details)), .packagings = std::move(packagings)};
}

DigikeyResult<uint64_t> test_query(DigikeyClient& client) {
  auto answer = post_keyword_request(client, {{"Keywords", "resistor"}, {"Limit", 1}, {"Offset", 0}}, DigikeyLocale{});
  if (!answer) return std::unexpected(answer.error());
  return products_count(*answer);
}

DigikeyResult<std::vector<Substitute>> product_substitutions(DigikeyClient& client, const std::string& part_number,
                                                             const DigikeyLocale& locale) {
  std::string query(trim_white_space(part_number));
  if (query.empty()) return failure("partNumber is required");
  if (!valid_utf8(query)) return failure("partNumber is not valid UTF-8");

  if (auto paused = rate_limit_pause(client)) return std::unexpected(*paused);
  auto token = get_access_token(client);
  if (!token) return std::unexpected(token.error());
  auto answer = send_product_request(client, *token, "GET", "search/" + percent_encode(query) + "/substitutions",
                                     std::nullopt, locale);
  if (!answer) {
    // DigiKey's own 404 means the part has no substitutes, returned as an empty list rather than
    // an error.
    if (answer.error().status == 404) return std::vector<Substitute>{};
    return std::unexpected(answer.error());
  }
  return normalize_substitutes(*answer);
}
