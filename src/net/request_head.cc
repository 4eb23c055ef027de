#include "net/request_head.h"

#include <charconv>
#include <cstdint>
#include <strings.h>

namespace {

bool named(const HttpHeader& header, std::string_view name) {
  return header.name.size() == name.size() && strncasecmp(header.name.data(), name.data(), name.size()) == 0;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers)
    if (named(h, name)) return true;
  return false;
}

}  // namespace

std::optional<HeadRefusal> content_length_refusal(const std::vector<HttpHeader>& headers, std::size_t max_body) {
  const std::string* first = nullptr;
  for (const auto& h : headers) {
    if (!named(h, "Content-Length")) continue;
    if (first != nullptr && h.value != *first) return HeadRefusal{400, "invalid Content-Length"};
    first = &h.value;
  }
  if (first == nullptr) return std::nullopt;
  const std::string& text = *first;
  uint64_t length = 0;
  // from_chars alone would take a leading '-'; the value is 1*DIGIT and nothing else.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return HeadRefusal{400, "invalid Content-Length"};
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), length);
  if (parsed.ec == std::errc::result_out_of_range || length > max_body) return HeadRefusal{413, "request body too large"};
  return std::nullopt;
}

std::optional<HeadRefusal> request_head_refusal(std::string_view version, const std::vector<HttpHeader>& headers,
                                                std::size_t max_body) {
  if (has_header(headers, "Content-Length") && has_header(headers, "Transfer-Encoding"))
    return HeadRefusal{400, "both Content-Length and Transfer-Encoding given"};
  if (version != "HTTP/1.0" && !has_header(headers, "Host")) return HeadRefusal{400, "Host header missing"};
  return content_length_refusal(headers, max_body);
}
