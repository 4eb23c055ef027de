#include "store/host_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// A resolver that answers only when the test lets it, and counts how often it was asked.
struct HeldResolver {
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> asked = 0;
  Result<std::string> answer = std::string("192.0.2.7");

  std::function<Result<std::string>(const std::string&)> resolve() {
    return [this](const std::string&) -> Result<std::string> {
      ++asked;
      std::unique_lock hold(lock);
      changed.wait(hold, [this] { return released; });
      return answer;
    };
  }
  void release() {
    std::lock_guard hold(lock);
    released = true;
    changed.notify_all();
  }
};

std::shared_ptr<HostLookup> lookup_of(const std::string& host, HeldResolver& resolver) {
  auto lookup = std::make_shared<HostLookup>();
  lookup->host = host;
  lookup->resolve = resolver.resolve();
  return lookup;
}

// Waits, without a time limit of its own, until the look-up thread has finished.
void wait_until_done(HostLookup& lookup) {
  std::unique_lock hold(lookup.lock);
  lookup.done.wait(hold, [&] { return !lookup.running; });
}

}  // namespace

TEST(HostLookup, AResolverThatDoesNotAnswerCostsTheBudgetAndServesALaterCall) {
  HeldResolver resolver;
  auto lookup = lookup_of("redis.example", resolver);
  for (int call = 0; call < 2; ++call) {
    auto got = look_up(lookup, 50ms);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "looking up redis.example: no answer within 50 ms");
  }
  EXPECT_EQ(resolver.asked, 1) << "one look-up at a time";
  resolver.release();
  wait_until_done(*lookup);
  EXPECT_EQ(look_up(lookup, 50ms), "192.0.2.7");
  EXPECT_EQ(look_up(lookup, 50ms), "192.0.2.7");
  EXPECT_EQ(resolver.asked, 1) << "the address is kept";

  forget_address(*lookup);
  EXPECT_EQ(look_up(lookup, 1h), "192.0.2.7");
  EXPECT_EQ(resolver.asked, 2);
}

TEST(HostLookup, AFailureIsToldAndNotKept) {
  HeldResolver resolver;
  resolver.answer = std::unexpected("Name or service not known");
  resolver.release();
  auto lookup = lookup_of("nowhere.invalid", resolver);
  for (int call = 1; call <= 2; ++call) {
    auto got = look_up(lookup, 1h);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "looking up nowhere.invalid: Name or service not known");
    EXPECT_EQ(resolver.asked, call);
  }
}

TEST(HostLookup, AnAddressIsNotLookedUp) {
  HeldResolver resolver;
  for (const char* host : {"127.0.0.1", "::1", "2001:db8::7"}) {
    EXPECT_EQ(look_up(lookup_of(host, resolver), 1ms), host);
  }
  EXPECT_EQ(resolver.asked, 0);
}

TEST(HostLookup, TheSystemFindsLocalhost) {
  auto address = resolve_host("localhost");
  ASSERT_TRUE(address) << address.error();
  EXPECT_TRUE(*address == "127.0.0.1" || *address == "::1") << *address;
}
