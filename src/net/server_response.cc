#include "net/server_response.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

MappedBody::~MappedBody() {
  if (fd >= 0) {
    munmap(const_cast<char*>(data), size);
    close(fd);
  }
}

std::shared_ptr<const MappedBody> map_body(std::string text) {
  auto body = std::make_shared<MappedBody>();
  if (!text.empty()) {
    int fd = memfd_create("answer", MFD_CLOEXEC);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Populated, so the pages count in the process's resident size like any heap text.
    void* map = written ? mmap(nullptr, text.size(), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
      body->fd = fd;
      body->data = static_cast<const char*>(map);
      body->size = text.size();
      return body;
    }
    if (fd >= 0) close(fd);
  }
  body->heap = std::move(text);
  body->data = body->heap.data();
  body->size = body->heap.size();
  return body;
}

namespace httpd {
namespace {

template <class Body>
void free_shared(void* cls) {
  delete static_cast<std::shared_ptr<const Body>*>(cls);
}

template <class Body>
MHD_Response* shared_buffer_response(std::shared_ptr<const Body> body, std::string_view text) {
  auto* keep = new std::shared_ptr<const Body>(std::move(body));
  MHD_Response* response = mhd().create_response_from_buffer_with_free_callback_cls(
      text.size(), const_cast<char*>(text.data()), free_shared<Body>, keep);
  if (response == nullptr) delete keep;
  return response;
}

// A response kept with the mapped body it sends (see MappedBody::prepared).
struct PreparedResponse {
  MHD_Response* response;
  unsigned status;
  std::vector<HttpHeader> headers;
  PreparedResponse(MHD_Response* r, unsigned s, std::vector<HttpHeader> h)
      : response(r), status(s), headers(std::move(h)) {}
  PreparedResponse(const PreparedResponse&) = delete;
  ~PreparedResponse() { mhd().destroy_response(response); }
};

bool same_headers(const std::vector<HttpHeader>& a, const std::vector<HttpHeader>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  return true;
}


// Sent by the kernel straight from the memory file, and built once per body, status and
// headers; the prepared record keeps the one reference this program holds.
MHD_Response* mapped_file_response(const HttpServerState& state, const HttpAnswer& answer) {
  const MappedBody& body = *answer.mapped_body;
  auto* prepared = static_cast<PreparedResponse*>(body.prepared.get());
  if (prepared != nullptr && prepared->status == answer.status && same_headers(prepared->headers, answer.headers))
    return prepared->response;
  // The library closes its own descriptor once no answer uses the response.
  int fd = fcntl(body.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  MHD_Response* response = mhd().create_response_from_fd_at_offset64(body.size, fd, 0);
  if (response == nullptr) {
    close(fd);
    return nullptr;
  }
  add_headers(response, state, answer.headers);
  body.prepared = std::make_shared<PreparedResponse>(response, answer.status, answer.headers);
  return response;
}

struct BuiltResponse {
  MHD_Response* response = nullptr;  // null when the library refused
  bool owned = true;                 // false: a prepared response that outlives this answer
  bool sendfile = false;             // the body goes out of a memory file
};

// A response carrying the answer's headers plus Server.
BuiltResponse body_response(const HttpServerState& state, const HttpAnswer& answer) {
  MHD_Response* response;
  std::string_view text = answer.mapped_body ? answer.mapped_body->text()
                          : answer.body      ? std::string_view(*answer.body)
                                             : std::string_view();
  if (text.empty() || !status_has_body(answer.status)) {
    response = mhd().create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  } else if (answer.mapped_body) {
    if (answer.mapped_body->fd >= 0)
      if (MHD_Response* prepared = mapped_file_response(state, answer)) return {prepared, false, true};
    // Without a file response (out of descriptors, say) the mapping goes out as a buffer.
    response = shared_buffer_response(answer.mapped_body, text);
  } else {
    response = shared_buffer_response(answer.body, text);
  }
  if (response != nullptr) add_headers(response, state, answer.headers);
  return {response, true};
}

}  // namespace

bool status_has_body(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

void add_headers(MHD_Response* response, const HttpServerState& state, const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) mhd().add_response_header(response, h.name.c_str(), h.value.c_str());
  mhd().add_response_header(response, MHD_HTTP_HEADER_SERVER, state.server_header.c_str());
}

MHD_Result send_answer(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                       const HttpAnswer& answer) {
  BuiltResponse built = body_response(state, answer);
  if (built.response == nullptr) return MHD_NO;
  if (built.sendfile) {
    // The library writes the head and the file separately; corked until the request is
    // complete, they leave as one stream and the client reads the answer in fewer pieces.
    if (const MHD_ConnectionInfo* info = mhd().get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      int on = 1;
      if (setsockopt(info->connect_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0) ctx.corked_socket = info->connect_fd;
    }
  }
  ctx.stop_after_sending = answer.stop_after_sending;
  ctx.stage = Stage::answering;
  MHD_Result queued = mhd().queue_response(connection, answer.status, built.response);
  if (built.owned) mhd().destroy_response(built.response);
  return queued;
}

}  // namespace httpd
