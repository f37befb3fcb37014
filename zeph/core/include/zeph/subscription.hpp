#pragma once

// Subscriber sets: the keyed, registration-ordered callback sets behind
// every observer and listener of the application and of each window.
//
// Re-entrancy is the designed case. A pass takes its emitter's subscribers
// out of the set before calling anyone, so callbacks may register, release
// and start other passes freely; the set is never borrowed while a callback
// (or the destructor of a removed callback) runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zeph::subscription {

[[noreturn]] void fatal_nested_borrow();

// Ends a registration when dropped; `detach` keeps it for as long as its
// emitter exists.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::move_only_function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& other) noexcept : unsubscribe_(std::exchange(other.unsubscribe_, std::nullopt)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      release();
      unsubscribe_ = std::exchange(other.unsubscribe_, std::nullopt);
    }
    return *this;
  }
  ~Subscription() { release(); }

  void detach() && { unsubscribe_.reset(); }

 private:
  void release() {
    if (auto action = std::exchange(unsubscribe_, std::nullopt)) (*action)();
  }
  std::optional<std::move_only_function<void()>> unsubscribe_;
};

// The unit key of sets with one implicit emitter.
struct Unit {
  auto operator<=>(const Unit&) const = default;
};

template <class Key, class Callback>
class SubscriberSet {
  struct Subscriber {
    std::shared_ptr<bool> active;
    std::shared_ptr<bool> dropped;
    Callback callback;
  };
  using Map = std::map<std::uint64_t, Subscriber>;
  struct State {
    std::map<Key, std::optional<Map>> subscribers;  // nullopt: taken by a running pass
    std::uint64_t next_subscriber_id = 0;
    bool borrowed = false;
  };
  class Borrow {
   public:
    explicit Borrow(State& state) : state_(state) {
      if (state_.borrowed) fatal_nested_borrow();
      state_.borrowed = true;
    }
    ~Borrow() { state_.borrowed = false; }
    State* operator->() { return &state_; }

   private:
    State& state_;
  };

 public:
  SubscriberSet() : state_(std::make_shared<State>()) {}

  // Registers `callback` for `emitter`. The subscriber takes part in passes
  // only once the returned activation has been run.
  std::pair<Subscription, std::move_only_function<void()>> insert(Key emitter, Callback callback) {
    auto active = std::make_shared<bool>(false);
    auto dropped = std::make_shared<bool>(false);
    std::uint64_t id;
    {
      Borrow state(*state_);
      id = state->next_subscriber_id++;
      auto& entry = state->subscribers[emitter];
      if (!entry) entry.emplace();
      entry->emplace(id, Subscriber{active, dropped, std::move(callback)});
    }
    Subscription subscription([dropped, state = state_, emitter, id]() mutable {
      *dropped = true;
      std::optional<Subscriber> removed;
      {
        Borrow borrow(*state);
        auto it = borrow->subscribers.find(emitter);
        if (it != borrow->subscribers.end() && it->second) {
          auto node = it->second->extract(id);
          if (!node.empty()) removed.emplace(std::move(node.mapped()));
          if (it->second->empty()) borrow->subscribers.erase(it);
        }
      }
      // `removed` is destroyed here, after the borrow ended.
    });
    return {std::move(subscription), [active]() mutable { *active = true; }};
  }

  // A pass over one emitter's subscribers in registration order. `visit`
  // returns whether the subscriber stays.
  template <class Visit>
  void retain(const Key& emitter, Visit&& visit) {
    Map taken;
    {
      Borrow state(*state_);
      auto it = state->subscribers.find(emitter);
      if (it == state->subscribers.end() || !it->second) return;
      taken = std::move(*it->second);
      it->second.reset();
    }
    for (auto it = taken.begin(); it != taken.end();) {
      Subscriber& subscriber = it->second;
      if (!*subscriber.active) {
        ++it;
        continue;
      }
      bool keep = !*subscriber.dropped && visit(subscriber.callback);
      if (keep && !*subscriber.dropped) {
        ++it;
      } else {
        it = taken.erase(it);
      }
    }
    std::optional<Map> added;
    {
      Borrow state(*state_);
      auto it = state->subscribers.find(emitter);
      if (it != state->subscribers.end()) {
        added = std::move(it->second);
        state->subscribers.erase(it);
      }
      if (added) taken.merge(*added);
      if (!taken.empty()) state->subscribers.emplace(emitter, std::move(taken));
    }
  }

  // Ends an emitter: the callbacks of its active subscribers, in
  // registration order. Inactive ones are destroyed, and so are those whose
  // subscription was dropped while a pass held them: a released registration
  // is never called again, not even by the emitter's end.
  std::vector<Callback> remove(const Key& emitter) {
    std::optional<Map> removed;
    {
      Borrow state(*state_);
      auto it = state->subscribers.find(emitter);
      if (it == state->subscribers.end()) return {};
      removed = std::move(it->second);
      state->subscribers.erase(it);
    }
    std::vector<Callback> callbacks;
    if (removed) {
      for (auto& [id, subscriber] : *removed) {
        if (*subscriber.active && !*subscriber.dropped) callbacks.push_back(std::move(subscriber.callback));
      }
    }
    return callbacks;
  }

  bool has_emitter(const Key& emitter) const {
    Borrow state(*state_);
    return state->subscribers.contains(emitter);
  }

 private:
  std::shared_ptr<State> state_;
};

// The name other parts of the framework give the same set; its operations
// are `insert` (add_subscriber), the subscription's release (unsubscribe),
// `retain` (visit_subscribers) and `remove` (take_subscribers).
template <class Key, class Callback>
using SubscriberRegistry = SubscriberSet<Key, Callback>;

}  // namespace zeph::subscription
