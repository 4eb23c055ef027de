#include "store/redis_client.h"

#include <cstring>
#include <memory>

#include <hiredis.h>

namespace {

using Clock = std::chrono::steady_clock;

struct ReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyFree>;

timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{.tv_sec = static_cast<time_t>(ms.count() / 1000),
                 .tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

// hiredis reports a read that ran out of time as the system's EAGAIN text.
std::string context_error(const redisContext* c, std::chrono::milliseconds budget) {
  if (std::strcmp(c->errstr, std::strerror(EAGAIN)) == 0)
    return "no answer within " + std::to_string(budget.count()) + " ms";
  return c->errstr[0] ? c->errstr : "connection lost";
}

RedisReply convert(const redisReply& r) {
  RedisReply out;
  switch (r.type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.kind = RedisReply::Kind::text;
      out.text.assign(r.str, r.len);
      break;
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::integer;
      out.integer = r.integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::array;
      for (size_t i = 0; i < r.elements; ++i) out.items.push_back(convert(*r.element[i]));
      break;
    default:
      break;
  }
  return out;
}

// The reply, or why there is none: the connection failed, or the server refused the command.
Result<RedisReply> send(redisContext* c, const std::vector<std::string>& words, std::chrono::milliseconds budget) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const auto& w : words) {
    argv.push_back(w.data());
    lengths.push_back(w.size());
  }
  ReplyPtr reply(
      static_cast<redisReply*>(redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (!reply) return std::unexpected(context_error(c, budget));
  if (reply->type == REDIS_REPLY_ERROR) return std::unexpected(std::string(reply->str, reply->len));
  return convert(*reply);
}

// A new connection, authenticated and on the chosen database. The host is looked up apart, since
// hiredis would wait for the system's resolver without a limit.
Result<redisContext*> connect(RedisLink& link) {
  std::shared_ptr<HostLookup> lookup;
  {
    std::lock_guard hold(link.lock);
    if (!link.address) {
      link.address = std::make_shared<HostLookup>();
      link.address->host = link.url.host;
      link.address->resolve = link.resolve;
    }
    lookup = link.address;
  }
  auto address = look_up(lookup, link.budget);
  if (!address) return std::unexpected(address.error());
  const timeval budget = to_timeval(link.budget);
  redisContext* c = redisConnectWithTimeout(address->c_str(), link.url.port, budget);
  if (!c) return std::unexpected("cannot allocate a connection");
  auto fail = [c](std::string reason) {
    redisFree(c);
    return std::unexpected(std::move(reason));
  };
  if (c->err) return fail(context_error(c, link.budget));
  if (redisSetTimeout(c, budget) != REDIS_OK) return fail(context_error(c, link.budget));
  if (link.url.password)
    if (auto r = send(c, {"AUTH", *link.url.password}, link.budget); !r) return fail("AUTH: " + r.error());
  if (link.url.db != 0)
    if (auto r = send(c, {"SELECT", std::to_string(link.url.db)}, link.budget); !r)
      return fail("SELECT " + std::to_string(link.url.db) + ": " + r.error());
  return c;
}

void succeeded(RedisLink& link, redisContext* c) {
  bool tell = false;
  {
    std::lock_guard hold(link.lock);
    tell = link.down && link.down_told;
    link.down = false;
    link.idle.push_back(c);
  }
  if (tell && link.on_up) link.on_up();
}

void failed(RedisLink& link, const std::string& reason) {
  std::vector<redisContext*> idle;
  bool tell = false;
  {
    std::lock_guard hold(link.lock);
    const auto now = Clock::now();
    if (!link.down) {
      tell = reason != link.told || now - link.told_at >= REDIS_RETELL;
      link.down_told = tell;
      if (tell) {
        link.told = reason;
        link.told_at = now;
      }
    }
    link.down = true;
    link.retry_at = now + REDIS_RETRY;
    idle.swap(link.idle);  // they may be as broken as the one that failed
    if (link.address) forget_address(*link.address);
  }
  for (redisContext* c : idle) redisFree(c);
  if (tell && link.on_down) link.on_down(reason);
}

}  // namespace

RedisLink::~RedisLink() {
  for (redisContext* c : idle) redisFree(c);
}

Result<RedisReply> redis_command(RedisLink& link, const std::vector<std::string>& words) {
  redisContext* c = nullptr;
  {
    std::lock_guard hold(link.lock);
    if (link.down) {
      if (Clock::now() < link.retry_at) return std::unexpected("unavailable since an earlier failure");
      link.retry_at = Clock::now() + REDIS_RETRY;  // this call tries; the others wait for its outcome
    } else if (!link.idle.empty()) {
      c = link.idle.back();
      link.idle.pop_back();
    }
  }
  if (c == nullptr) {
    auto made = connect(link);
    if (!made) {
      failed(link, made.error());
      return std::unexpected(made.error());
    }
    c = *made;
  }
  auto reply = send(c, words, link.budget);
  if (!reply) {
    redisFree(c);
    failed(link, reply.error());
    return reply;
  }
  succeeded(link, c);
  return reply;
}

bool redis_up(RedisLink& link) {
  std::lock_guard hold(link.lock);
  return !link.down;
}
