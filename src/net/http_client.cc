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

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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
  auto& headers = *static_cast<std::vector<HttpHeader>*>(user);
  std::string_view line(data, size * count);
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

Result<HttpResponse> http_send(const HttpRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("cannot create an HTTP client handle");
  CURL* h = curl.get();

  HeaderList headers;
  for (const auto& header : request.headers) {
    if (header.name.empty() || has_line_break(header.name) || has_line_break(header.value))
      return std::unexpected("invalid request header \"" + printable_name(header.name) + "\"");
    // "Name;" is curl's spelling of a header sent with an empty value.
    if (!headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value))
      return std::unexpected("out of memory building request headers");
  }
  // An empty "Expect:" only removes curl's own header: large POSTs would
  // otherwise wait for a 100 Continue that many servers never send.
  if (!headers.add("Expect:")) return std::unexpected("out of memory building request headers");

  std::string body;
  std::vector<HttpHeader> answer_headers;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.head);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer_headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
  }
  if (request.method == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (request.method != "GET" && request.method != "POST")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OPERATION_TIMEDOUT && !is_timeout(error)) return std::unexpected("timed out");
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));

  HttpResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body);
  response.headers = std::move(answer_headers);
  return response;
}

// curl words every time limit as "... timed out ..."; http_send makes sure of it.
bool is_timeout(std::string_view error) { return error.find("timed out") != std::string_view::npos; }

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (h.name.size() == name.size() && strncasecmp(h.name.data(), name.data(), name.size()) == 0)
      return std::string_view(h.value);
  return std::nullopt;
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
