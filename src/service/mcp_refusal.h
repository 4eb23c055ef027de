#pragma once
// Every refusal on /mcp is a JSON-RPC error, so a client's transport can read it as one.
#include <string>

#include "net/http_server.h"

/// {"error": {"code": -32600, "message"}, "id": null, "jsonrpc": "2.0"} with the HTTP status.
HttpAnswer mcp_refusal(unsigned status, const std::string& message);

/// The 401 of /mcp when the service wants its access token and the request lacks it.
HttpAnswer mcp_access_refused();
