#pragma once
// Refusals written straight to the socket, for where the library takes no answer from us.
#include <string>

#include "net/server_state.h"

namespace httpd {

// Writes the refusal straight to the socket and ends our half of the stream. For where the
// library takes no answer from us: in the middle of a body, and heads it would refuse itself.
void refuse_on_socket(HttpServerState& state, RequestContext& ctx, unsigned status, const std::string& message);

}  // namespace httpd
