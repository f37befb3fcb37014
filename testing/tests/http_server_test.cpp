#include "quarn_testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarn_testing {
namespace {

using namespace std::chrono_literals;

// Connects, sends `request` and gives reads up after `timeout` of silence.
int send_request(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval tv{.tv_sec = 0, .tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(timeout).count())};
  if (timeout >= 1s) tv = {.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(timeout).count(), .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  return fd;
}

// Sends raw bytes and reads until the server closes or `timeout` passes.
std::string exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds timeout = 2s) {
  const int fd = send_request(port, request, timeout);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

TEST(HttpTestServer, RoutesRecordsAndAnswers404) {
  HttpTestServer server;
  server.route("POST", "/echo", [](const HttpRequest& request) {
    return HttpResponse{.status = 201, .headers = {{"X-Seen", *request.header("x-token")}}, .body = request.body};
  });
  const auto reply = exchange(server.port(),
                              "POST /echo?q=1 HTTP/1.1\r\nHost: x\r\nX-Token: t1\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 201 Created\r\n")) << reply;
  EXPECT_NE(reply.find("X-Seen: t1\r\n"), std::string::npos);
  EXPECT_TRUE(reply.ends_with("\r\n\r\nbody"));
  EXPECT_TRUE(exchange(server.port(), "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 404"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/echo?q=1");
  EXPECT_EQ(server.request_count("/echo"), 1u);
}

TEST(HttpTestServer, ServesByteRanges) {
  HttpTestServer server;
  server.route("GET", "/file", [](const HttpRequest& request) { return serve_bytes(request, "0123456789"); });
  const auto partial = exchange(server.port(), "GET /file HTTP/1.1\r\nRange: bytes=4-\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(partial.starts_with("HTTP/1.1 206")) << partial;
  EXPECT_NE(partial.find("Content-Range: bytes 4-9/10"), std::string::npos);
  EXPECT_TRUE(partial.ends_with("\r\n\r\n456789"));
  const auto past_end = exchange(server.port(), "GET /file HTTP/1.1\r\nRange: bytes=10-\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(past_end.starts_with("HTTP/1.1 416")) << past_end;
}

TEST(HttpTestServer, KeepsConnectionsAliveAndCutsBodiesShort) {
  HttpTestServer server;
  server.route("GET", "/cut", [](const HttpRequest&) {
    return HttpResponse{.body = "abcdefgh", .close_after_body_bytes = 3};
  });
  server.route("GET", "/ok", [](const HttpRequest&) { return HttpResponse{.body = "ok"}; });
  const auto reply = exchange(server.port(), "GET /ok HTTP/1.1\r\n\r\nGET /cut HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.find("Content-Length: 2\r\n\r\nok"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("Content-Length: 8\r\n\r\nabc")) << reply;
}

TEST(HttpTestServer, StopEndsStalledAndDelayedAnswersAtOnce) {
  auto server = std::make_unique<HttpTestServer>();
  server->route("GET", "/stall", [](const HttpRequest&) {
    return HttpResponse{.body = "abcdefgh", .stall_after_body_bytes = 2};
  });
  // The client reports every byte it reads, so the server is stopped only once
  // the stalled answer has really begun; the recorded request alone comes too
  // early, before the head is sent. A long read limit tells a closed connection
  // from a client that gave up waiting.
  std::mutex mutex;
  std::condition_variable received;
  std::string reply;
  bool closed_by_server = false;
  bool finished = false;
  std::thread client([&] {
    const int fd = send_request(server->port(), "GET /stall HTTP/1.1\r\n\r\n", 60s);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      std::lock_guard lock(mutex);
      reply.append(buffer, static_cast<std::size_t>(n));
      received.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex);
    closed_by_server = n == 0;
    finished = true;
    received.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    const bool began = received.wait_for(lock, 60s, [&] { return finished || reply.ends_with("\r\n\r\nab"); });
    EXPECT_TRUE(began) << reply;
    EXPECT_FALSE(finished) << "the connection ended before the server was stopped: " << reply;
  }
  const auto started = std::chrono::steady_clock::now();
  server.reset();
  client.join();
  EXPECT_TRUE(closed_by_server) << "the client gave up waiting instead of seeing the connection close";
  // The answer stalls for an hour; stopping must not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(reply.ends_with("\r\n\r\nab")) << reply;
}

}  // namespace
}  // namespace quarn_testing
