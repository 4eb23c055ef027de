/*
 * Gathers the responders waiting on one key: the first joiner learns it must produce the answer,
 * and finish hands that answer to every responder gathered and clears the key.
 */
#include "service/inflight.h"

bool join(InFlight& inflight, const std::string& key, HttpRespond respond) {
  std::lock_guard hold(inflight.lock);
  // try_emplace creates the list only for a new key, so only the first joiner gets true.
  auto [it, first] = inflight.waiting.try_emplace(key);
  it->second.push_back(std::move(respond));
  return first;
}

// Returns how many were answered; 0 when no one waits on the key, as after it has already been
// finished.
size_t finish(InFlight& inflight, const std::string& key, const HttpAnswer& answer) {
  std::vector<HttpRespond> waiting;
  {
    std::lock_guard hold(inflight.lock);
    auto it = inflight.waiting.find(key);
    if (it == inflight.waiting.end()) return 0;
    waiting = std::move(it->second);
    inflight.waiting.erase(it);
  }
  // Answered outside the lock: each answer wakes the server loop.
  for (auto& respond : waiting) respond(answer);
  return waiting.size();
}
