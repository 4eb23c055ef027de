#include "store/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <system_error>
#include <thread>

namespace {

bool is_address(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

std::string address_text(const addrinfo& found) {
  char text[INET6_ADDRSTRLEN] = "";
  const void* bytes = found.ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(found.ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(found.ai_addr)->sin6_addr);
  inet_ntop(found.ai_family, bytes, text, sizeof text);
  return text;
}

}  // namespace

Result<std::string> resolve_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0)
    return std::unexpected(std::string(gai_strerror(rc)));
  // IPv4 first, as a connection to the name would try it.
  std::optional<std::string> address;
  for (int family : {AF_INET, AF_INET6})
    for (const addrinfo* a = found; a && !address; a = a->ai_next)
      if (a->ai_family == family) address = address_text(*a);
  freeaddrinfo(found);
  if (!address) return std::unexpected("no IPv4 or IPv6 address");
  return *address;
}

Result<std::string> look_up(const std::shared_ptr<HostLookup>& lookup, std::chrono::milliseconds budget) {
  const std::string& host = lookup->host;
  if (is_address(host)) return host;
  std::unique_lock hold(lookup->lock);
  if (lookup->outcome && lookup->outcome->has_value()) return **lookup->outcome;
  if (!lookup->running) {
    lookup->outcome.reset();  // a failure is not kept: this call asks again
    try {
      std::thread([lookup] {
        auto found = lookup->resolve(lookup->host);
        std::lock_guard done(lookup->lock);
        lookup->outcome = std::move(found);
        lookup->running = false;
        lookup->done.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      return std::unexpected("looking up " + host + ": " + e.what());
    }
    lookup->running = true;
  }
  if (!lookup->done.wait_for(hold, budget, [&] { return !lookup->running; }))
    return std::unexpected("looking up " + host + ": no answer within " + std::to_string(budget.count()) + " ms");
  if (!*lookup->outcome) return std::unexpected("looking up " + host + ": " + lookup->outcome->error());
  return **lookup->outcome;
}

void forget_address(HostLookup& lookup) {
  std::lock_guard hold(lookup.lock);
  if (!lookup.running) lookup.outcome.reset();
}
