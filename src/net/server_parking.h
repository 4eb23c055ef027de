#pragma once
// Deferred answers: the connection is suspended while the answer is made elsewhere, and resumed
// by whoever gives it.
#include "net/server_state.h"

namespace httpd {

/// Sends the answer now, starts it when it is streamed, or parks the request when it is deferred.
MHD_Result deliver(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx, HttpAnswer answer);

// Called again by the library once the connection is resumed: the answer is waiting.
MHD_Result resume_call(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx);

/// Tells the makers of parked answers that asked (HttpAnswer::client_gone) whose client has gone. For the
/// loop's sweep: the library does not watch a suspended connection.
void mark_parked_clients_gone(HttpServerState& state);

}  // namespace httpd
