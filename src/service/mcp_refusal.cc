#include "service/mcp_refusal.h"

#include "mcp/mcp_protocol.h"
#include "service/routes.h"

HttpAnswer mcp_refusal(unsigned status, const std::string& message) {
  return json_response(status, rpc_error(nullptr, rpc::INVALID_REQUEST, message));
}

HttpAnswer mcp_access_refused() {
  HttpAnswer answer = mcp_refusal(401, "missing or wrong access token");
  answer.headers.push_back({"WWW-Authenticate", "Bearer"});
  return answer;
}
