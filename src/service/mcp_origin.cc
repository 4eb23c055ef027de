#include "service/mcp_origin.h"

#include <strings.h>

#include <algorithm>

#include "base/origin.h"
#include "base/utf8.h"
#include "service/mcp_refusal.h"

namespace {

bool ip_literal_or_localhost(std::string_view host) {
  if (host == "localhost" || (host.starts_with('[') && host.ends_with(']'))) return true;
  if (host.empty()) return false;
  for (char ch : host)
    if (!(ch == '.' || (ch >= '0' && ch <= '9'))) return false;
  return true;
}

}  // namespace

bool mcp_origin_allowed(const std::vector<HttpHeader>& headers) {
  auto origins = find_headers(headers, "Origin");
  if (origins.empty()) return true;
  auto hosts = find_headers(headers, "Host");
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

void mcp_cors_headers(const std::vector<HttpHeader>& request_headers, std::vector<HttpHeader>& answer_headers) {
  std::erase_if(answer_headers, [](const HttpHeader& h) {
    return strncasecmp(h.name.c_str(), "Access-Control-", 15) == 0;
  });
  auto origins = find_headers(request_headers, "Origin");
  if (origins.size() != 1 || !mcp_origin_allowed(request_headers)) return;
  answer_headers.push_back({"Access-Control-Allow-Origin", std::string(origins[0])});
  answer_headers.push_back({"Access-Control-Expose-Headers", "Mcp-Session-Id"});
  answer_headers.push_back({"Vary", "Origin"});
}

HttpAnswer mcp_preflight(const HttpServerRequest& request) {
  if (!mcp_origin_allowed(request.headers)) {
    HttpAnswer refused = mcp_refusal(403, "Forbidden: the Origin is not this service");
    mcp_cors_headers(request.headers, refused.headers);
    return refused;
  }
  HttpAnswer answer = make_answer(204, {}, "");
  mcp_cors_headers(request.headers, answer.headers);
  if (answer.headers.empty()) return answer;  // no browser asked
  answer.headers.push_back({"Access-Control-Allow-Methods", "POST, OPTIONS"});
  answer.headers.push_back(
      {"Access-Control-Allow-Headers", "Authorization, Content-Type, Mcp-Session-Id, MCP-Protocol-Version"});
  answer.headers.push_back({"Access-Control-Max-Age", "600"});
  return answer;
}
