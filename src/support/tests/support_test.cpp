#include <gtest/gtest.h>

#include <thread>

#include "quarn_zeph/channel.hpp"
#include "quarn_zeph/utf8.hpp"

using namespace std::chrono_literals;

TEST(Utf8, ReplacesInvalidSequences) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(quarn_zeph::text::from_utf8_lossy(c.in), c.out);
}

TEST(Channel, DeliversInOrderFromManySendersAndClosesWithTheLast) {
  auto [tx, rx] = quarn_zeph::channel::make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([tx = tx, t] {
      for (int i = 0; i < 100; ++i) tx.send(t * 1000 + i);
    });
  }
  tx.reset();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto item = rx.recv()) {
    const int thread = *item / 1000;
    EXPECT_GT(*item % 1000, last[thread]);
    last[thread] = *item % 1000;
    ++count;
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count, 400);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndRecvForTimesOut) {
  auto [tx, rx] = quarn_zeph::channel::make_channel<std::string>();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rx.recv_for(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  rx.close();
  EXPECT_FALSE(tx.send("late"));
}
