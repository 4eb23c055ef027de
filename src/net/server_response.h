#pragma once
// How an answer becomes the library's response: shared buffers, mapped bodies sent with sendfile,
// and the responses kept with a mapped body for the next answer like it.
#include "net/server_state.h"

namespace httpd {

// The library leaves the body out of HEAD answers itself, still announcing its length.
bool status_has_body(unsigned status);

/// Adds the answer's headers, in order, and Server.
void add_headers(MHD_Response* response, const HttpServerState& state, const std::vector<HttpHeader>& headers);

MHD_Result send_answer(HttpServerState& state, MHD_Connection* connection, RequestContext& ctx,
                       const HttpAnswer& answer);

}  // namespace httpd
