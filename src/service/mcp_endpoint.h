#pragma once
// /mcp: the MCP server over Streamable HTTP, without sessions. Each POST carries one JSON-RPC
// message (or, under 2025-03-26, a batch) and gets its answer as application/json (202 and no body
// for a notification), or as an event stream of progress notifications and then the answer when a
// BOM call asks for progress and the client takes text/event-stream. Tool calls that wait run on the
// service's workers (a BOM on the BOM drivers).
#include "net/http_server.h"
#include "service/routes.h"

HttpAnswer mcp_endpoint(ServiceContext& c, const HttpServerRequest& request);
