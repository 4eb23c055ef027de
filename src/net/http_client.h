#pragma once
// One small wrapper over libcurl for every outbound request of the program.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent for POST (and any method when non-empty)
  std::chrono::milliseconds timeout{30000};          // the whole exchange
  std::chrono::milliseconds connect_timeout{30000};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<HttpHeader> headers;  // of the final answer, in received order, values trimmed
};

/// The value of the first header called `name` (compared case-insensitively).
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);

/// Sends one request on a fresh handle. Any HTTP answer, whatever its status, is a
/// response; the error is the client's description of an exchange that failed.
Result<HttpResponse> http_send(const HttpRequest& request);

/// Whether an error of http_send is a time limit running out (rather than, say, a refused connection).
bool is_timeout(std::string_view error);

/// How a caller sends requests: http_send, or a script in tests.
using HttpSend = std::function<Result<HttpResponse>(const HttpRequest&)>;

/// An application/x-www-form-urlencoded body of the fields in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

/// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
std::string percent_encode(std::string_view text);
