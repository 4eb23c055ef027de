#pragma once
// The framing rules a request's head must meet before its body is read or a handler sees it.
// A request that breaks them could be read two ways (by us and by a proxy in front of us),
// so it is refused with 400 instead of guessed at.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"  // HttpHeader

/// Why a request is turned away before its body is read: an HTTP status and a short text.
struct HeadRefusal {
  unsigned status = 400;
  std::string message;
};

/// Content-Length must be plain digits, the same in every copy of the header, and at most
/// `max_body` (413 beyond). nullopt when it is fine or absent.
std::optional<HeadRefusal> content_length_refusal(const std::vector<HttpHeader>& headers, std::size_t max_body);

/// The checks for a complete head: Content-Length beside Transfer-Encoding, an HTTP/1.1 (or
/// later) request without Host, then content_length_refusal. nullopt when the request may go on.
std::optional<HeadRefusal> request_head_refusal(std::string_view version, const std::vector<HttpHeader>& headers,
                                                std::size_t max_body);
