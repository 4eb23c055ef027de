#include "net/server_refusal.h"

#include <sys/socket.h>

#include <ctime>
#include <string_view>

#include "net/server_response.h"

namespace httpd {
namespace {

std::string http_date() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The whole answer as the library would frame it, ending the connection.
std::string closing_answer_bytes(const HttpAnswer& answer, const std::string& server) {
  std::string_view body = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  if (!status_has_body(answer.status)) body = {};
  const char* reason = mhd().get_reason_phrase_for(answer.status);
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\nDate: " + http_date() +
                    "\r\nConnection: close\r\n";
  for (const auto& h : answer.headers) out += h.name + ": " + h.value + "\r\n";
  out += "Server: " + server + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

void refuse_on_socket(HttpServerState& state, RequestContext& ctx, unsigned status, const std::string& message) {
  ctx.stage = Stage::refused;
  ctx.refused_at = Clock::now();
  std::string().swap(ctx.body);
  const MHD_ConnectionInfo* info = mhd().get_connection_info(ctx.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr) return;
  std::string bytes = closing_answer_bytes(state.limits.refusal(status, message, ctx.target), state.server_header);
  // A refusal fits any socket buffer; a client that has stopped reading just misses it.
  (void)send(info->connect_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(info->connect_fd, SHUT_WR);
}

}  // namespace httpd
