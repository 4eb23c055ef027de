#include "service/mcp_endpoint.h"

#include <strings.h>

#include "base/console.h"
#include "base/json_text.h"
#include "base/origin.h"
#include "base/utf8.h"
#include "mcp/mcp_protocol.h"

using nlohmann::json;

namespace {

// A stored answer as the tools hand it on: read back into the record and written again, so that an
// entry written by another version of the program cannot break the tool's output schema.
Result<McpAnswer> stored_answer(const CachedAnswer& cached) {
  auto parsed = parse_json_text(cached.text->text());
  if (!parsed) return std::unexpected("stored answer unreadable: " + parsed.error());
  auto result = search_result_from_json(*parsed);
  if (!result) return std::unexpected("stored answer unreadable: " + result.error());
  std::string note = cached.use == CacheUse::stale ? stale_note(cached.age.count(), cached.stale_reason) : "";
  return McpAnswer{to_json(*result), std::move(note)};
}

Result<McpAnswer> looked_up(ServiceMetrics& metrics, const DigikeyResult<CachedAnswer>& result) {
  count_lookup(metrics, result);
  if (!result) return std::unexpected(result.error().message);
  return stored_answer(*result);
}

std::optional<Result<McpAnswer>> fresh(ServiceContext& c, const std::string& key) {
  auto cached = fresh_hit(c.cache, key);
  if (!cached) return std::nullopt;
  ++c.metrics.cache_hits;
  return stored_answer(*cached);
}

std::vector<std::string_view> header_values(const std::vector<HttpHeader>& headers, const char* name) {
  std::vector<std::string_view> out;
  for (const auto& h : headers)
    if (strcasecmp(h.name.c_str(), name) == 0) out.push_back(h.value);
  return out;
}

bool ip_literal_or_localhost(std::string_view host) {
  if (host == "localhost" || (host.starts_with('[') && host.ends_with(']'))) return true;
  if (host.empty()) return false;
  for (char ch : host)
    if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

// A JSON-RPC error that answers no request in particular, with the HTTP status of the refusal.
HttpAnswer refusal(unsigned status, int code, const std::string& message) {
  return json_response(status, json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}});
}

HttpAnswer reply_answer(const json& message) {
  // A message that could not be read at all is the request's fault; any other answer is 200.
  const json* error = message.contains("error") ? &message["error"] : nullptr;
  const bool unread = error && message["id"].is_null() &&
                      ((*error)["code"] == rpc::PARSE_ERROR || (*error)["code"] == rpc::INVALID_REQUEST);
  return json_response(unread ? 400 : 200, message);
}

}  // namespace

McpTools service_mcp_tools(ServiceContext& c) {
  McpTools tools;
  tools.backend = "serve on port " + std::to_string(c.port) + (c.demo ? " (demo catalogue)" : "");
  tools.search = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return looked_up(c.metrics, cached_search(c.digikey, c.cache, keyword, limit, in_stock_only));
  };
  tools.part = [&c](const std::string& part_number) {
    return looked_up(c.metrics, cached_part(c.digikey, c.cache, part_number));
  };
  tools.search_at_hand = [&c](const std::string& keyword, uint32_t limit, bool in_stock_only) {
    return fresh(c, search_key(keyword, limit, in_stock_only));
  };
  tools.part_at_hand = [&c](const std::string& part_number) { return fresh(c, part_key(part_number)); };
  tools.health = [&c]() -> Result<McpAnswer> {
    HealthAnswer h = health_with_live_test(c);
    if (h.status != 200) return std::unexpected(h.body.value("error", std::string("backend not ok")));
    return McpAnswer{std::move(h.body), ""};
  };
  // Priced in place: a tools/call already runs on a worker, never on the serving loop.
  tools.bom = [&c](const nlohmann::json& body, const BomProgress& progress,
                   const std::function<bool()>& cancelled) -> Result<McpAnswer> {
    std::size_t total = 0, priced = 0;
    auto bom = price_bom_request(
        c, body, [&total](std::size_t lines) { total = lines; },
        [&](const PricedLine&) {
          if (progress) progress(++priced, total);
        },
        cancelled);
    if (!bom) return std::unexpected(bom.error());
    return McpAnswer{priced_bom_json(*bom), ""};
  };
  return tools;
}

bool mcp_origin_allowed(const std::vector<HttpHeader>& headers) {
  auto origins = header_values(headers, "Origin");
  if (origins.empty()) return true;
  auto hosts = header_values(headers, "Host");
  if (hosts.size() != 1) return false;
  const std::string host = ascii_lower(hosts[0]);
  for (std::string_view text : origins) {
    auto origin = parse_web_origin(text);
    if (!origin) return false;
    const std::string name = ascii_lower(origin->host);
    const std::string port = origin->port.empty() ? (origin->scheme == "https" ? "443" : "80") : origin->port;
    const bool same = host == name + ":" + port || (host == name && port == (origin->scheme == "https" ? "443" : "80"));
    if (!same || !ip_literal_or_localhost(name)) return false;
  }
  return true;
}

HttpAnswer mcp_endpoint(ServiceContext& c, const HttpServerRequest& request) {
  if (request.method != "POST") {
    HttpAnswer answer = error_response(405, "POST JSON-RPC messages to /mcp; it opens no event stream");
    answer.headers.push_back({"Allow", "POST"});
    return answer;
  }
  if (!mcp_origin_allowed(request.headers))
    return refusal(403, rpc::INVALID_REQUEST, "Forbidden: the Origin is not this service");
  // The access token, when serve has one, was checked by the routes before this.
  for (std::string_view version : header_values(request.headers, "MCP-Protocol-Version"))
    if (!mcp_version_supported(version))
      return refusal(400, rpc::INVALID_REQUEST, "Bad Request: unsupported MCP-Protocol-Version");

  if (!c.mcp_tools.search) c.mcp_tools = service_mcp_tools(c);
  McpSession session{.stateless = true};
  McpOutcome outcome = handle_mcp_message(session, c.mcp_tools, request.body);
  if (auto* reply = std::get_if<McpReply>(&outcome)) return reply_answer(reply->message);
  auto* call = std::get_if<McpCall>(&outcome);
  // A notification, or a response: accepted. Without sessions a cancellation cannot be matched to
  // another POST's call, so the call runs on and its answer goes to a client that stopped waiting.
  if (!call) return make_answer(202, {}, "");
  if (call->at_hand)
    if (auto answer = call->at_hand()) return json_response(200, *answer);
  return on_upstream(c, [call = std::move(*call)] {
    return json_response(200, call.run([](const json&) {}, [] { return false; }));
  });
}
