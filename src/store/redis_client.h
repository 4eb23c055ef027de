#pragma once
// A few connections to one Redis server, for the workers of every serve instance that shares it.
// Every call has a small time budget; a call that fails marks the server down for a second, so that
// a Redis that is gone or stuck costs each request nothing while it stays that way.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/host_lookup.h"
#include "store/redis_url.h"

struct redisContext;

/// One Redis answer: nil, a text (bulk or status), an integer or an array of answers.
struct RedisReply {
  enum class Kind { nil, text, integer, array } kind = Kind::nil;
  std::string text;
  long long integer = 0;
  std::vector<RedisReply> items;
};

/// Every key the program keeps in Redis starts with this.
inline constexpr const char* REDIS_PREFIX = "orvane-digikey:v1:";

inline constexpr std::chrono::milliseconds REDIS_BUDGET{100};
/// How long a server that failed is left alone before the next call tries it again.
inline constexpr std::chrono::milliseconds REDIS_RETRY{1000};
/// A failure told is not told again for this long, nor the recovery from it: a server that refuses
/// every write (OOM) but answers reads would otherwise fill the log, going down and up each second.
inline constexpr std::chrono::minutes REDIS_RETELL{10};

struct RedisLink {
  RedisUrl url;
  std::chrono::milliseconds budget = REDIS_BUDGET;  // to look up the host, to connect, for each command's answer
  /// How the host name becomes an address, on a thread of its own (host_lookup.h); an address found is
  /// used until a call fails, then looked up again.
  std::function<Result<std::string>(const std::string& host)> resolve = resolve_host;
  /// Told when the server stops answering (with why) and when it answers again, once each.
  std::function<void(const std::string& reason)> on_down;
  std::function<void()> on_up;

  /// Guards the fields below; held only to read or change them, never across I/O.
  std::mutex lock;
  std::vector<redisContext*> idle;  // connections no call is using
  bool down = false;
  std::chrono::steady_clock::time_point retry_at{};
  bool down_told = false;  // this outage was told, so its end will be
  std::string told;        // the last failure told, and when
  std::chrono::steady_clock::time_point told_at{};
  std::shared_ptr<HostLookup> address;  // made by the first connection

  RedisLink() = default;
  RedisLink(const RedisLink&) = delete;
  RedisLink& operator=(const RedisLink&) = delete;
  ~RedisLink();
};

/// Sends one command (its words as given, binary-safe) and returns the answer. Fails without
/// sending while the server is marked down; an error answer ("OOM ...", "NOAUTH ...") fails too.
Result<RedisReply> redis_command(RedisLink& link, const std::vector<std::string>& words);

/// False from a failed call until a call succeeds again.
bool redis_up(RedisLink& link);
