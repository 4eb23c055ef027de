#pragma once
// serve with --cache redis://...: the answers, the token and the quota shared through one Redis.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "digikey/client.h"
#include "store/redis_client.h"
#include "store/store.h"

/// A link to Redis that says in the log, once each, when Redis stops and starts answering (and
/// tells `on_failure` too), tried once already so that a Redis that cannot be used is reported at
/// start-up.
std::shared_ptr<RedisLink> open_redis_link(const RedisUrl& url, std::function<void()> on_failure);

/// The answer store in Redis; answers stay there for `ttl` and then as stale copies. Answers of each
/// `kind` (answer_kind: the demo's, or DigiKey's at one origin) are kept apart from the others.
AnswerStore open_redis_store(std::shared_ptr<RedisLink> link, std::chrono::seconds ttl, std::string kind);

/// Makes the client take its token from Redis and count its calls there, with every instance of
/// its application.
void share_through_redis(DigikeyClient& client, std::shared_ptr<RedisLink> link);
