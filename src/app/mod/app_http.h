#pragma once
// Request and answer helpers shared by every app route.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_server.h"
#include "base/result.h"

/// A JSON answer: compact body, Content-Type application/json, Cache-Control no-cache.
HttpAnswer json_reply(unsigned status, const nlohmann::json& value);

/// {"error": message} with the given status.
HttpAnswer error_reply(unsigned status, const std::string& message);

/// The body as JSON; an empty body is null.
Result<nlohmann::json> read_json_body(const HttpServerRequest& request);

/// The request target up to its first "?".
std::string_view request_path(const HttpServerRequest& request);

