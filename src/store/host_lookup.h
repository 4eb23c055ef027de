#pragma once
// A host name looked up on a thread of its own, so that a caller waits no longer than its budget:
// the system's resolver takes as long as its own settings say, and a stuck name server would
// otherwise hold a worker for as long.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

/// The system's look-up: the host's first IPv4 address, else its first IPv6 one, as text.
Result<std::string> resolve_host(const std::string& host);

/// The address of one host, shared by its callers and by the thread that looks it up. `lock` is held
/// only to read or change the fields, never across the look-up.
struct HostLookup {
  std::string host;
  std::function<Result<std::string>(const std::string& host)> resolve = resolve_host;

  std::mutex lock;
  std::condition_variable done;
  bool running = false;                        // a look-up thread is at work
  std::optional<Result<std::string>> outcome;  // the last look-up's; an address is kept until forgotten
};

/// The host itself when it is an address; else the address found before; else a new look-up, waited
/// for at most `budget`. One that takes longer goes on, one at a time, and serves a later call.
Result<std::string> look_up(const std::shared_ptr<HostLookup>& lookup, std::chrono::milliseconds budget);

/// Drops the address kept, so that the next call looks the host up again (the server may have moved).
void forget_address(HostLookup& lookup);
