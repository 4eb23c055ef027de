#include "store/redis_token.h"

#include "store/redis_turn.h"
#include "store/store_keys.h"

namespace {

// The token and the milliseconds it has left, in one round trip.
constexpr const char* READ_SCRIPT = "return {redis.call('GET', KEYS[1]), redis.call('PTTL', KEYS[1])}";

std::optional<TokenGrant> read_token(RedisLink& link, const std::string& key) {
  auto got = redis_command(link, {"EVAL", READ_SCRIPT, "1", key});
  if (!got || got->items.size() != 2) return std::nullopt;
  const RedisReply& token = got->items[0];
  const RedisReply& left = got->items[1];
  if (token.kind != RedisReply::Kind::text || left.kind != RedisReply::Kind::integer || left.integer <= 0)
    return std::nullopt;
  return TokenGrant{token.text, std::chrono::milliseconds(left.integer)};
}

}  // namespace

std::string application_key(const std::string& api_origin, const std::string& client_id) {
  return key_hash(api_origin + "\n" + client_id);
}

SharedTokenSource redis_token_source(std::shared_ptr<RedisLink> link, std::string app) {
  const std::string key = std::string(REDIS_PREFIX) + "token:" + app;
  const std::string lock = std::string(REDIS_PREFIX) + "lock:token:" + app;
  return [link, key, lock](const std::function<DigikeyResult<TokenGrant>()>& ask_digikey) -> DigikeyResult<TokenGrant> {
    if (auto held = read_token(*link, key)) return *held;
    std::optional<TokenGrant> held;
    if (await_turn(*link, lock, [&] { return (held = read_token(*link, key)).has_value(); })) return *held;
    HeldTurn turn(*link, lock);  // given back after the token is stored, so that waiters find it
    auto grant = ask_digikey();
    if (grant && grant->lifetime.count() > 0)
      (void)redis_command(*link, {"SET", key, grant->token, "PX", std::to_string(grant->lifetime.count())});
    return grant;
  };
}
