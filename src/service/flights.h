#pragma once
// Questions to DigiKey under way, by store key: the first asker runs the question, whoever asks the same
// meanwhile waits for its outcome instead of asking again.
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

template <class T>
struct Flights {
  std::mutex lock;
  std::map<std::string, std::shared_future<T>> running;
};

/// The first asker of `key` runs `ask`; whoever asks meanwhile gets the same outcome. An exception from
/// `ask` becomes `on_throw`'s outcome for all of them.
template <class T>
T shared_flight(Flights<T>& flights, const std::string& key, const std::function<T()>& ask,
                const std::function<T()>& on_throw) {
  std::promise<T> promise;
  std::shared_future<T> future;
  {
    std::lock_guard guard(flights.lock);
    if (auto it = flights.running.find(key); it != flights.running.end()) {
      future = it->second;
    } else {
      flights.running.emplace(key, promise.get_future().share());
    }
  }
  if (future.valid()) return future.get();
  T outcome;
  try {
    outcome = ask();
  } catch (const std::exception&) {
    outcome = on_throw();
  }
  promise.set_value(outcome);
  std::lock_guard guard(flights.lock);
  flights.running.erase(key);
  return outcome;
}
