#pragma once
// Deferred answers: the connection is suspended while the answer is made elsewhere, and resumed
// by whoever gives it.
#include "net/server_state.h"

namespace httpd {

/// Sends the answer now, starts it when it is streamed, or parks the request when it is deferred.
MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer);

// Called again by the library once the connection is resumed: the answer is waiting.
MHD_Result resume_call(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx);

}  // namespace httpd
