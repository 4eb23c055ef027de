#include "store/redis_setup.h"

#include "base/console.h"
#include "base/decimal.h"
#include "base/env_text.h"
#include "store/redis_quota.h"
#include "store/redis_store.h"
#include "store/redis_token.h"

namespace {

// Test builds may allow Redis more time, so that a loaded test machine does not look like an outage.
std::chrono::milliseconds redis_budget() {
#ifdef ORVANE_TEST_SETTINGS
  if (auto text = env_text("ORVANE_TEST_REDIS_BUDGET_MS"))
    if (auto ms = read_decimal(*text, 60000); ms && *ms > 0) return std::chrono::milliseconds(*ms);
#endif
  return REDIS_BUDGET;
}

}  // namespace

std::shared_ptr<RedisLink> open_redis_link(const RedisUrl& url, std::function<void()> on_failure) {
  auto link = std::make_shared<RedisLink>();
  link->url = url;
  link->budget = redis_budget();
  const std::string shown = shown_url(url);
  link->on_down = [shown, on_failure](const std::string& reason) {
    if (on_failure) on_failure();
    warn_line("Redis at " + shown + ": " + reason + "; answers, token and quota stay in this instance until it answers");
  };
  link->on_up = [shown] { ok_line("Redis at " + shown + " answers again; answers, token and quota are shared"); };
  (void)redis_command(*link, {"PING"});
  return link;
}

AnswerStore open_redis_store(std::shared_ptr<RedisLink> link, std::chrono::seconds ttl, std::string kind) {
  auto store = std::make_shared<RedisStore>();
  store->link = std::move(link);
  store->kind = std::move(kind);
  store->keep = ttl + REDIS_STALE_KEEP;
  return redis_store(store);
}

void share_through_redis(DigikeyClient& client, std::shared_ptr<RedisLink> link) {
  const std::string app = application_key(client.origin.value_or(""), client.credentials.client_id);
  client.shared_token = redis_token_source(link, app);
  client.shared_quota = redis_shared_quota(std::move(link), app);
}
