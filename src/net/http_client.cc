#include "net/http_client.h"

#include <curl/curl.h>
#include <strings.h>

#include <memory>
#include <mutex>

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What an answer's body and header callbacks gather; both stop at MAX_ANSWER_BYTES.
struct BodySink {
  std::string body;
  std::vector<HttpHeader> headers;
  std::size_t header_bytes = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (n > MAX_ANSWER_BYTES - sink->body.size()) {
    sink->too_large = true;
    return 0;  // short of n: curl abandons the transfer
  }
  sink->body.append(data, n);
  return n;
}

std::string too_large_error() { return "answer larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB"; }

std::string redirect_error(CURL* h, long status) {
  const char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  std::string text = "unexpected redirect (HTTP " + std::to_string(status) + ")";
  return location != nullptr ? text + " to " + location : text + " without a location";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Called once per header line of every answer the exchange sees (interim 100s and redirects
// included): a status line starts the list afresh, so only the final answer's headers remain.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  auto& headers = sink->headers;
  std::string_view line(data, size * count);
  sink->header_bytes += line.size();
  if (sink->header_bytes > MAX_ANSWER_BYTES) {
    sink->too_large = true;
    return 0;
  }
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    headers.push_back({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
  }
  return size * count;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderList {
  curl_slist* head = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(head); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(head, line.c_str());
    if (next) head = next;
    return next != nullptr;
  }
};

// A line break in a header would let the text smuggle in further headers.
bool has_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

std::string printable_name(std::string_view name) {
  std::string out;
  for (char c : name) out += (c == '\r' || c == '\n' || c == '\0') ? '?' : c;
  return out;
}

constexpr char HEX[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 15];
}

std::string form_component(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ')
      out += '+';
    else if (c != '~' && (unreserved(c) || c == '*'))
      out += static_cast<char>(c);
    else
      append_escaped(out, c);
  }
  return out;
}

}  // namespace

namespace {

// One exchange's handle, header list and error text, set up the same way for every send.
struct Exchange {
  std::unique_ptr<CURL, EasyDeleter> curl;
  HeaderList headers;
  char error[CURL_ERROR_SIZE] = {};
};

// Everything but where the body goes; `sink` gathers the headers and marks a body too large.
Result<Ok> prepare(Exchange& x, const HttpRequest& request, BodySink& sink) {
  init_curl_once();
  x.curl.reset(curl_easy_init());
  if (!x.curl) return std::unexpected("cannot create an HTTP client handle");
  CURL* h = x.curl.get();

  for (const auto& header : request.headers) {
    if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value))
      return std::unexpected("invalid request header \"" + printable_name(header.name) + "\"");
    // "Name;" is curl's spelling of a header sent with an empty value.
    if (!x.headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return std::unexpected("out of memory building request headers");
  }
  // An empty "Expect:" only removes curl's own header: large POSTs would
  // otherwise wait for a 100 Continue that many servers never send.
  if (!x.headers.add("Expect:")) return std::unexpected("out of memory building request headers");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.headers.head);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.error);

  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  if (request.method == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  return Ok{};
}

// The error of an exchange that did not end well, if it did not.
std::optional<std::string> exchange_error(const Exchange& x, CURLcode code, const BodySink& sink) {
  if (sink.too_large) return too_large_error();
  if (code == CURLE_OPERATION_TIMEDOUT && !is_timeout(x.error)) return "timed out";
  if (code != CURLE_OK) return x.error[0] ? std::string(x.error) : std::string(curl_easy_strerror(code));
  return std::nullopt;
}

long status_of(CURL* h) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_redirect(long status) { return status >= 300 && status < 400; }

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
  Exchange x;
  BodySink sink;
  if (auto ready = prepare(x, request, sink); !ready) return std::unexpected(ready.error());
  CURL* h = x.curl.get();
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

  CURLcode code = curl_easy_perform(h);
  if (auto error = exchange_error(x, code, sink)) return std::unexpected(*error);

  HttpResponse response;
  response.status = status_of(h);
  if (request.redirect_is_error && is_redirect(response.status))
    return std::unexpected(redirect_error(h, response.status));
  response.body = std::move(sink.body);
  response.headers = std::move(sink.headers);
  return response;
}

namespace {

// What http_send_lines keeps between pieces of the body: the line not yet complete.
struct LineSink {
  BodySink base;  // its body stays empty: only the headers and the size check are used
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  const HttpLineReader* reader = nullptr;
  std::string partial;
  std::size_t received = 0;
  bool head_given = false;
  bool stopped = false;
  bool redirected = false;
};

// Gives the head to the reader, once; false when the reader ends the exchange here. A redirect that
// is an error is read to its end (curl only names its target then) and none of it handed over.
bool give_head(LineSink& sink) {
  if (sink.head_given) return true;
  sink.head_given = true;
  long status = status_of(sink.curl);
  if (sink.request->redirect_is_error && is_redirect(status))
    sink.redirected = true;
  else if (sink.reader->head && !sink.reader->head(status, sink.base.headers))
    sink.stopped = true;
  return !sink.stopped;
}

bool give_line(LineSink& sink, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!sink.reader->line(line)) sink.stopped = true;
  return !sink.stopped;
}

// libcurl's progress callback: any value but 0 aborts the transfer.
int ask_go_on(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<LineSink*>(user);
  if (sink->stopped) return 1;
  if (!sink->reader->go_on()) sink->stopped = true;
  return sink->stopped ? 1 : 0;
}

size_t split_lines(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<LineSink*>(user);
  size_t n = size * count;
  if (!give_head(*sink)) return 0;  // short of n: curl abandons the transfer
  if (n > MAX_ANSWER_BYTES - sink->received) {
    sink->base.too_large = true;
    return 0;
  }
  sink->received += n;
  if (sink->redirected) return n;
  std::string_view piece(data, n);
  for (size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
    bool go_on;
    if (sink->partial.empty()) {
      go_on = give_line(*sink, piece.substr(0, end));
    } else {
      sink->partial.append(piece.substr(0, end));
      go_on = give_line(*sink, sink->partial);
      sink->partial.clear();
    }
    if (!go_on) return 0;
  }
  sink->partial.append(piece);
  return n;
}

}  // namespace

Result<HttpStreamed> http_send_lines(const HttpRequest& request, const HttpLineReader& reader) {
  Exchange x;
  LineSink sink;
  if (auto ready = prepare(x, request, sink.base); !ready) return std::unexpected(ready.error());
  CURL* h = x.curl.get();
  sink.curl = h;
  sink.request = &request;
  sink.reader = &reader;
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, split_lines);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (reader.go_on) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ask_go_on);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(h);
  HttpStreamed streamed;
  streamed.status = status_of(h);
  streamed.headers = sink.base.headers;
  if (sink.stopped) {
    streamed.stopped = true;
    return streamed;
  }
  if (auto error = exchange_error(x, code, sink.base)) return std::unexpected(*error);
  // An answer without a body gives its head here; the last line may lack its line end.
  streamed.stopped = !give_head(sink) || (!sink.redirected && !sink.partial.empty() && !give_line(sink, sink.partial));
  if (sink.redirected) return std::unexpected(redirect_error(h, streamed.status));
  return streamed;
}

// curl words every time limit as "... timed out ..."; http_send makes sure of it.
bool is_timeout(std::string_view error) { return error.find("timed out") != std::string_view::npos; }

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return std::string_view(h.value);
  return std::nullopt;
}

std::vector<std::string_view> find_headers(const std::vector<HttpHeader>& headers, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      out.push_back(h.value);
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_component(name);
    out += '=';
    out += form_component(value);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else
      append_escaped(out, c);
  }
  return out;
}
