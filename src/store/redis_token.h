#pragma once
// DigiKey's bearer token kept in Redis for every instance that uses the same application, so that
// one token request serves them all. Only the token and its remaining life are stored, never the
// client secret.
#include <memory>
#include <string>

#include "digikey/client.h"
#include "store/redis_client.h"

/// Names one application at one API origin in Redis keys (a hash: the client id stays out of them).
std::string application_key(const std::string& api_origin, const std::string& client_id);

/// The token of the application `app` in Redis. Without Redis, each instance asks for its own.
SharedTokenSource redis_token_source(std::shared_ptr<RedisLink> link, std::string app);
