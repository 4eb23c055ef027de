#pragma once
// The tools /mcp calls: serve's own cache, DigiKey client, BOM pricing and health report, in this
// process, so a call never comes back to the service over HTTP.
#include "mcp/mcp_tools.h"
#include "service/routes.h"

/// `c` must outlive them.
McpTools service_mcp_tools(ServiceContext& c);
