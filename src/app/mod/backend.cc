/*
 * Sends GET and POST requests to the backend and parses each response body as JSON. Both calls go
 * through parse_answer, which turns a failed send or an unparsable body into an error text.
 */
#include "app/mod/backend.h"

#include "digikey/json_text.h"
#include "digikey/outside_text.h"
#include "net/http_client.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Any HTTP status is accepted. Only a failed send, prefixed with `failed`, or a body that is not
// JSON gives an error.
Result<json> parse_answer(const Result<HttpResponse>& response, const std::string& failed) {
  if (!response) return std::unexpected(failed + outside_text(response.error()));
  auto value = parse_json_text(response->body);
  if (!value) return std::unexpected("backend JSON parse failed: " + outside_text(value.error()));
  return value;
}

}  // namespace

std::string backend_health_url(const std::string& backend) { return backend + "/health"; }

std::string backend_post_url(const std::string& backend) {
  return backend.ends_with('/') ? backend : backend + "/";
}

Result<json> backend_get(const std::string& url) {
  HttpRequest request{.method = "GET", .url = url, .timeout = 10s, .connect_timeout = 10s};
  return parse_answer(http_send(request), "backend GET failed: ");
}

Result<json> backend_post(const std::string& backend, const json& body) {
  HttpRequest request{.method = "POST",
                      .url = backend_post_url(backend),
                      .headers = {{"Content-Type", "application/json"}},
                      .body = body.dump(-1, ' ', false, json::error_handler_t::replace),
                      .timeout = 30s,
                      .connect_timeout = 30s};
  return parse_answer(http_send(request), "backend POST failed: ");
}
