#include <gtest/gtest.h>

#include "quarn_net/net.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_net {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;

// A body whose bytes differ at every offset, so a lost or repeated piece shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

class BodySink : public ::testing::Test {
 protected:
  HttpTestServer server;
  std::string body = pattern(3 * 1024 * 1024 + 7);
  void SetUp() override {
    server.route("GET", "/body", [this](const HttpRequest&) { return HttpResponse{.body = body}; });
  }
  StreamingResponse open() {
    Request request;
    request.url = server.url("/body");
    auto response = send_streaming(request);
    EXPECT_TRUE(response) << response.error().message;
    return std::move(*response);
  }
};

TEST_F(BodySink, TheSinkGetsEveryByteInOrderAndThenTheEnd) {
  StreamingResponse response = open();
  std::string received;
  std::size_t pieces = 0;
  const quarn_net::BodySink sink = [&](std::span<const std::uint8_t> bytes) {
    received.append(bytes.begin(), bytes.end());
    ++pieces;
    return true;
  };
  for (;;) {
    auto got = read_into_for(response, sink, std::chrono::seconds(10));
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_TRUE(*got) << "no byte within ten seconds";
    if (**got == 0) break;
  }
  EXPECT_EQ(received.size(), body.size());
  EXPECT_TRUE(received == body);
  EXPECT_GT(pieces, 0u);
  // The end is told again, and nothing more arrives.
  auto again = read_into_for(response, sink, std::chrono::milliseconds(10));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, 0u);
}

TEST_F(BodySink, ReadsOfBothKindsShareOneBody) {
  // A reader may switch between its own buffer and a sink: no byte is lost
  // or handed twice, also what waited while nobody read.
  StreamingResponse response = open();
  std::string received;
  const quarn_net::BodySink sink = [&](std::span<const std::uint8_t> bytes) {
    received.append(bytes.begin(), bytes.end());
    return true;
  };
  std::vector<std::uint8_t> small(1000);
  for (int turn = 0;; ++turn) {
    std::optional<std::size_t> got;
    if (turn % 2 == 0) {
      auto read = read_chunk_for(response, small, std::chrono::seconds(10));
      ASSERT_TRUE(read) << read.error().message;
      got = *read;
      if (got) received.append(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(*got));
    } else {
      auto read = read_into_for(response, sink, std::chrono::seconds(10));
      ASSERT_TRUE(read) << read.error().message;
      got = *read;
    }
    ASSERT_TRUE(got);
    if (*got == 0) break;
  }
  EXPECT_TRUE(received == body);
}

TEST_F(BodySink, ASinkThatRefusesEndsTheBodyWithAnError) {
  StreamingResponse response = open();
  std::size_t taken = 0;
  const quarn_net::BodySink sink = [&](std::span<const std::uint8_t> bytes) {
    if (taken > 0) return false;  // the disk filled up after the first piece
    taken += bytes.size();
    return true;
  };
  std::optional<NetError> failure;
  for (int i = 0; i < 1000 && !failure; ++i) {
    auto got = read_into_for(response, sink, std::chrono::seconds(10));
    if (!got) failure = got.error();
    else ASSERT_NE(got->value_or(1), 0u) << "the whole body was taken";
  }
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("the reader stopped it"), std::string::npos) << failure->message;
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, body.size());
}

}  // namespace
}  // namespace quarn_net
