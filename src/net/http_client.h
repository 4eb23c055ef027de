#pragma once
// One small wrapper over libcurl for every outbound request of the program.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

/// Decoded answer bodies (after decompression) beyond this many bytes end the exchange
/// with the error "answer larger than 16 MiB": an answer must not be able to fill memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;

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
  // Redirects are never followed; by default a 3xx answer is the error
  // "unexpected redirect (HTTP 302) to {location}" instead of a response.
  bool redirect_is_error = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::vector<HttpHeader> headers;  // of the final answer, in received order, values trimmed
};

/// The value of the first header called `name` (compared case-insensitively).
std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name);
/// Every value of the header `name` (any letter case), in the order received.
std::vector<std::string_view> find_headers(const std::vector<HttpHeader>& headers, std::string_view name);

/// Sends one request on a fresh handle. Any HTTP answer, whatever its status (a redirect
/// only when asked for), is a response; the error is the client's description of an
/// exchange that failed. The timeout holds however slowly the answer arrives.
Result<HttpResponse> http_send(const HttpRequest& request);

/// Takes a streamed answer as it arrives (http_send_lines).
struct HttpLineReader {
  /// Called once with the final answer's status and headers, before its first line; false ends the
  /// exchange there. May be left unset.
  std::function<bool(long status, const std::vector<HttpHeader>& headers)> head;
  /// Called with each line of the body as soon as it is complete, without its "\n" or "\r\n"; a
  /// last line without one comes once the answer is complete. False ends the exchange at once.
  std::function<bool(std::string_view line)> line;
  /// Asked now and then while the exchange lasts (about once a second while nothing arrives); false
  /// ends it as the line reader's false does, so a caller can give up on an answer that is slow to come.
  /// May be left unset.
  std::function<bool()> go_on;
};

/// What http_send_lines tells besides the lines.
struct HttpStreamed {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in received order, values trimmed
  bool stopped = false;             // the reader said stop: the rest of the answer was never read
};

/// Sends one request as http_send does, but hands the body to `reader` line by line as it arrives
/// (an NDJSON answer, an event stream) rather than keeping it, whatever the status. The same limits
/// hold: MAX_ANSWER_BYTES of body in all, the timeouts over the whole exchange, redirects. An answer
/// cut off before its end is an error, like any failed exchange, and its unfinished last line is
/// never handed over.
Result<HttpStreamed> http_send_lines(const HttpRequest& request, const HttpLineReader& reader);

/// How a caller sends streamed requests: http_send_lines, or a script in tests.
using HttpSendLines = std::function<Result<HttpStreamed>(const HttpRequest&, const HttpLineReader&)>;

/// Whether an error of http_send is a time limit running out (rather than, say, a refused connection).
bool is_timeout(std::string_view error);

/// How a caller sends requests: http_send, or a script in tests.
using HttpSend = std::function<Result<HttpResponse>(const HttpRequest&)>;

/// An application/x-www-form-urlencoded body of the fields in the order given.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

/// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex digits).
std::string percent_encode(std::string_view text);
