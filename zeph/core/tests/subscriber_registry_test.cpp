// The application's and the windows' subscriber registries are subscriber
// sets: these cases walk a set through subscribe, notify, unsubscribe and
// take, and count every callback's release, which must happen exactly once
// however the registration ended.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zeph/subscription.hpp"

namespace zeph::subscription {
namespace {

using Calls = std::vector<std::string>;

// Counts its releases; a moved-from probe counts nothing.
struct ReleaseProbe {
  std::map<std::string, int>* releases;
  std::string name;
  ReleaseProbe(std::map<std::string, int>* r, std::string n) : releases(r), name(std::move(n)) {}
  ReleaseProbe(ReleaseProbe&& other) noexcept : releases(std::exchange(other.releases, nullptr)), name(other.name) {}
  ReleaseProbe(const ReleaseProbe&) = delete;
  ~ReleaseProbe() {
    if (releases) ++(*releases)[name];
  }
};

struct Registry {
  using Callback = std::move_only_function<bool()>;
  SubscriberRegistry<int, Callback> registry;
  Calls calls;
  std::map<std::string, int> releases;
  std::vector<std::string> added;
  std::map<std::string, Subscription> subscriptions;
  std::map<std::string, std::move_only_function<void()>> activations;

  // Registers `name` on `key`; `body` says whether it stays.
  void add(int key, const std::string& name, std::function<bool()> body = [] { return true; },
           bool activate = true) {
    added.push_back(name);
    auto [subscription, activation] =
        registry.insert(key, [this, name, body, probe = ReleaseProbe(&releases, name)]() {
          calls.push_back(name);
          return body();
        });
    subscriptions[name] = std::move(subscription);
    if (activate) {
      activation();
    } else {
      activations[name] = std::move(activation);
    }
  }
  void visit(int key) {
    auto shared = registry;
    shared.retain(key, [](Callback& callback) { return callback(); });
  }
  void take(int key) {
    for (auto& callback : registry.remove(key)) callback();
  }
  Calls take_calls() { return std::exchange(calls, {}); }
};

struct Case {
  const char* name;
  std::function<void(Registry&)> steps;
  Calls calls;
  bool key_left;
};

TEST(SubscriberRegistry, EveryCallbackIsReleasedExactlyOnceHoweverItsRegistrationEnds) {
  const Case cases[] = {
      {"subscribe and notify in registration order",
       [](Registry& r) {
         r.add(1, "a");
         r.add(1, "b");
         r.add(2, "other");
         r.visit(1);
       },
       {"a", "b"}, true},
      {"unsubscribed during a notification before it was reached",
       [](Registry& r) {
         r.add(1, "a", [&r] { return r.subscriptions.erase("b"), true; });
         r.add(1, "b");
         r.visit(1);
         r.visit(1);
       },
       {"a", "a"}, true},
      {"dropped during its own call, although it asked to stay",
       [](Registry& r) {
         r.add(1, "a", [&r] { return r.subscriptions.erase("a"), true; });
         r.visit(1);
         r.visit(1);
       },
       {"a"}, false},
      {"unsubscribed during a notification after it was called",
       [](Registry& r) {
         r.add(1, "a");
         r.add(1, "b", [&r] { return r.subscriptions.erase("a"), true; });
         r.visit(1);
         r.visit(1);
       },
       {"a", "b", "b"}, true},
      {"dropped before its activation ran",
       [](Registry& r) {
         r.add(1, "a", [] { return true; }, false);
         r.subscriptions.erase("a");
         r.visit(1);
       },
       {}, false},
      {"the last subscription of a key dropped",
       [](Registry& r) {
         r.add(1, "a");
         r.subscriptions.erase("a");
         r.visit(1);
       },
       {}, false},
      {"asks for removal",
       [](Registry& r) {
         r.add(1, "a", [] { return false; });
         r.visit(1);
         r.visit(1);
       },
       {"a"}, false},
      {"added to the key during its notification",
       [](Registry& r) {
         r.add(1, "a", [&r] {
           if (!r.subscriptions.contains("new")) r.add(1, "new");
           return true;
         });
         r.add(1, "b");
         r.visit(1);
         r.visit(1);
       },
       {"a", "b", "a", "b", "new"}, true},
      {"a nested notification of the key walks only what was added since",
       [](Registry& r) {
         r.add(1, "a", [&r] {
           if (!r.subscriptions.contains("new")) {
             r.add(1, "new");
             r.visit(1);
           }
           return true;
         });
         r.visit(1);
         r.visit(1);
       },
       {"a", "new", "a", "new"}, true},
      {"taken: inactive ones are released uncalled, later unsubscribes do nothing",
       [](Registry& r) {
         r.add(1, "a");
         r.add(1, "inactive", [] { return true; }, false);
         r.add(1, "b");
         r.take(1);
         r.subscriptions.clear();
         r.take(1);
       },
       {"a", "b"}, false},
      {"detached and asking to stay",
       [](Registry& r) {
         r.add(1, "a");
         std::move(r.subscriptions.at("a")).detach();
         r.subscriptions.erase("a");
         r.visit(1);
         r.visit(1);
       },
       {"a", "a"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    c.steps(r);
    EXPECT_EQ(r.take_calls(), c.calls);
    EXPECT_EQ(r.registry.has_emitter(1), c.key_left);
    for (const auto& [name, count] : r.releases) EXPECT_EQ(count, 1) << name << " released more than once";
    // What is still registered goes with its subscription and the registry.
    r.subscriptions.clear();
    r.activations.clear();
    r.registry = SubscriberRegistry<int, Registry::Callback>();
    std::map<std::string, int> once;
    for (const auto& name : r.added) once[name] = 1;
    EXPECT_EQ(r.releases, once);
  }
}

}  // namespace
}  // namespace zeph::subscription
