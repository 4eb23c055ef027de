#pragma once
// The app's client of the backend service.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

/// "{backend}/health", joined without any slash handling.
std::string backend_health_url(const std::string& backend);

/// The backend's root: the base with "/" appended unless it already ends with one.
std::string backend_post_url(const std::string& backend);

/// GET of a full URL within 10 seconds; any HTTP answer counts, its body parsed as JSON.
Result<nlohmann::json> backend_get(const std::string& url);

/// POST of a JSON value to the backend's root within 30 seconds; as backend_get otherwise.
Result<nlohmann::json> backend_post(const std::string& backend, const nlohmann::json& body);

/// The two calls as values, so the routes can be driven without a backend.
struct BackendClient {
  std::function<Result<nlohmann::json>(const std::string& url)> get = backend_get;
  std::function<Result<nlohmann::json>(const std::string& backend, const nlohmann::json& body)> post = backend_post;
};
