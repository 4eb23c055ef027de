#pragma once
// The table of answers the handler said may be given again (HttpReuse), by raw target.
#include <memory>
#include <string>

#include "net/server_state.h"

namespace httpd {

// The answer given earlier to a GET for the same target, if it may be given again. A request
// with a body or framing of its own takes the full path, where its head is checked.
std::shared_ptr<const HttpAnswer> reusable_answer(HttpServerState& state, MHD_Connection* connection,
                                                  const char* method, const std::string& target);

// Keeps an answer for reuse; when the table is full, expired ones make room or it is not kept.
void remember(HttpServerState& state, const std::string& target, const HttpAnswer& answer);

}  // namespace httpd
