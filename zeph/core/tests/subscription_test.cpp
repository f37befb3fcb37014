#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zeph/subscription.hpp"

namespace zeph::subscription {
namespace {

// A set whose callbacks receive the set itself, so they can nest.
struct Harness {
  using Callback = std::move_only_function<bool()>;
  SubscriberSet<int, Callback> set;
  std::vector<std::string> calls;
  std::map<std::string, Subscription> subscriptions;

  void add(int emitter, const std::string& name, std::function<bool()> body = [] { return true; }) {
    auto [subscription, activate] = set.insert(emitter, [this, name, body] {
      calls.push_back(name);
      return body();
    });
    activate();
    subscriptions[name] = std::move(subscription);
  }
  void pass(int emitter) {
    auto clone = set;
    clone.retain(emitter, [](Callback& callback) { return callback(); });
  }
  std::vector<std::string> take_calls() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;

TEST(SubscriberSet, PassesVisitInRegistrationOrderAndFalseEndsARegistration) {
  Harness h;
  h.add(1, "a");
  h.add(1, "b", [] { return false; });
  h.add(1, "c");
  h.add(2, "other");
  h.pass(1);
  EXPECT_EQ(h.take_calls(), (Calls{"a", "b", "c"}));
  h.pass(1);
  EXPECT_EQ(h.take_calls(), (Calls{"a", "c"}));
  h.pass(3);
  EXPECT_TRUE(h.take_calls().empty());
}

TEST(SubscriberSet, ReentrantChangesDuringAPass) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> setup;
    Calls first;
    Calls second;
  };
  const Case cases[] = {
      {"inserted during the pass runs only in the next one, after the older ones",
       [](Harness& h) {
         h.add(1, "a", [&h] {
           if (!h.subscriptions.contains("new")) h.add(1, "new");
           return true;
         });
         h.add(1, "b");
       },
       {"a", "b"}, {"a", "b", "new"}},
      {"released before the pass reaches it is never called",
       [](Harness& h) {
         h.add(1, "a", [&h] {
           h.subscriptions.erase("b");
           return true;
         });
         h.add(1, "b");
       },
       {"a"}, {"a"}},
      {"releasing itself removes it whatever it returns",
       [](Harness& h) {
         h.add(1, "a", [&h] {
           h.subscriptions.erase("a");
           return true;
         });
         h.add(1, "b");
       },
       {"a", "b"}, {"b"}},
      {"released after it was visited is removed by the next pass uncalled",
       [](Harness& h) {
         h.add(1, "a");
         h.add(1, "b", [&h] {
           h.subscriptions.erase("a");
           return true;
         });
       },
       {"a", "b"}, {"b"}},
      {"a nested pass over the same emitter calls nothing; another emitter runs",
       [](Harness& h) {
         h.add(1, "a", [&h] {
           h.pass(1);
           h.pass(2);
           return true;
         });
         h.add(2, "x");
       },
       {"a", "x"}, {"a", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.setup(h);
    h.pass(1);
    EXPECT_EQ(h.take_calls(), c.first);
    h.pass(1);
    EXPECT_EQ(h.take_calls(), c.second);
  }
}

TEST(SubscriberSet, InactiveSubscribersAreNeitherCalledNorYielded) {
  SubscriberSet<int, std::function<bool()>> set;
  int calls = 0;
  auto [subscription, activate] = set.insert(1, [&] { return ++calls, true; });
  set.retain(1, [](auto& callback) { return callback(); });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(set.remove(1).empty());
  EXPECT_FALSE(set.has_emitter(1));
}

TEST(SubscriberSet, RemoveDuringAPassYieldsOnlyTheNewcomersAndThePassRestoresItsOwn) {
  SubscriberSet<int, std::function<bool()>> set;
  std::vector<std::function<bool()>> removed;
  std::vector<Subscription> keep;
  auto [first, activate_first] = set.insert(1, [&] {
    auto [late, activate_late] = set.insert(1, [] { return true; });
    activate_late();
    keep.push_back(std::move(late));
    removed = set.remove(1);
    return true;
  });
  activate_first();
  set.retain(1, [](auto& callback) { return callback(); });
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_TRUE(set.has_emitter(1));
  EXPECT_EQ(set.remove(1).size(), 1u);  // the visited subscriber came back
}

TEST(SubscriberSet, SubscriberReleasedAfterItsVisitIsNeverCalledAgainNotEvenByRemove) {
  SubscriberSet<int, std::function<bool()>> set;
  int first_calls = 0;
  auto [first, activate_first] = set.insert(1, [&] { return ++first_calls, true; });
  activate_first();
  auto [second, activate_second] = set.insert(1, [&] {
    first = Subscription();  // already visited in this pass: it stays in the pass's map
    return true;
  });
  activate_second();
  set.retain(1, [](auto& callback) { return callback(); });
  EXPECT_EQ(first_calls, 1);

  // The emitter ends before another pass could sweep the released one out.
  auto yielded = set.remove(1);
  ASSERT_EQ(yielded.size(), 1u);
  for (auto& callback : yielded) callback();
  EXPECT_EQ(first_calls, 1);
}

TEST(SubscriberSet, DroppingAfterTheEmitterOrTheOwnerIsGoneIsHarmless) {
  Subscription outlives;
  {
    SubscriberSet<int, std::function<bool()>> set;
    auto [subscription, activate] = set.insert(1, [] { return true; });
    activate();
    (void)set.remove(1);
    outlives = std::move(subscription);
  }
  outlives = Subscription();
  SUCCEED();
}

TEST(SubscriberSet, DetachedStaysUntilItsCallbackSaysNoAndEmptyEmittersLeave) {
  SubscriberSet<int, std::function<bool()>> set;
  int calls = 0;
  {
    auto [subscription, activate] = set.insert(1, [&] { return ++calls < 2; });
    activate();
    std::move(subscription).detach();
  }
  set.retain(1, [](auto& callback) { return callback(); });
  set.retain(1, [](auto& callback) { return callback(); });
  set.retain(1, [](auto& callback) { return callback(); });
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(set.has_emitter(1));

  auto [again, activate] = set.insert(1, [] { return true; });
  activate();
  EXPECT_TRUE(set.has_emitter(1));
  again = Subscription();
  EXPECT_FALSE(set.has_emitter(1));
}

}  // namespace
}  // namespace zeph::subscription
