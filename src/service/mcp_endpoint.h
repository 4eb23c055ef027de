#pragma once
// /mcp: the MCP server over Streamable HTTP, without sessions. Each POST carries one JSON-RPC
// message and gets its answer as application/json (202 and no body for a notification), or as an
// event stream of progress notifications and then the answer when a BOM call asks for progress and
// the client takes text/event-stream. Tool calls that wait run on the service's workers (a BOM on
// the BOM drivers).
#include <vector>

#include "mcp/mcp_tools.h"
#include "net/http_server.h"
#include "service/routes.h"

/// serve's own tools: its cache, its DigiKey client and its health report, in this process, so a
/// call never comes back to the service over HTTP. `c` must outlive them.
McpTools service_mcp_tools(ServiceContext& c);

/// False when an Origin header names another site than the service itself: a page elsewhere, or a
/// name rebound to this address (DNS rebinding). The service's own origin has the host and port of
/// the request's Host (a Host without a port has the Origin scheme's default), and that host is an IP
/// address or "localhost", which no other site can be. No Origin (every client but a browser) is allowed.
bool mcp_origin_allowed(const std::vector<HttpHeader>& headers);

HttpAnswer mcp_endpoint(ServiceContext& c, const HttpServerRequest& request);
