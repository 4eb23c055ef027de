#pragma once
// Requests for the same cache key while DigiKey is being asked for it wait for that one
// call instead of making their own: the quota is spent once, and everyone gets the same answer.
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/http_server.h"

struct InFlight {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<HttpRespond>> waiting;  // key -> requests waiting for it
};

/// Adds a request waiting for `key`. True when nobody was asking for it yet: the caller
/// makes the call and later hands its answer to finish().
bool join(InFlight& inflight, const std::string& key, HttpRespond respond);

/// Sends `answer` to every request waiting for `key` and forgets the key.
/// Returns how many were waiting (the caller included).
size_t finish(InFlight& inflight, const std::string& key, const HttpAnswer& answer);
