#pragma once
// Who may speak to /mcp from a browser: only pages of the service's own origin. Other clients send
// no Origin and are not asked.
#include <vector>

#include "net/http_server.h"

/// False when an Origin header names another site than the service itself: a page elsewhere, or a
/// name rebound to this address (DNS rebinding). The service's own origin has the host and port of
/// the request's Host (a Host without a port has the Origin scheme's default), and that host is an IP
/// address or "localhost", which no other site can be. No Origin (every client but a browser) is allowed.
bool mcp_origin_allowed(const std::vector<HttpHeader>& headers);

/// The answer's headers for a browser: the service-wide "Access-Control-Allow-Origin: *" taken out,
/// and the request's own Origin allowed in its place when it is one mcp_origin_allowed lets in.
void mcp_cors_headers(const std::vector<HttpHeader>& request_headers, std::vector<HttpHeader>& answer_headers);

/// The answer to OPTIONS /mcp: 204 with the methods and headers an MCP client sends, for an allowed
/// origin; 403 as a JSON-RPC error for any other.
HttpAnswer mcp_preflight(const HttpServerRequest& request);
