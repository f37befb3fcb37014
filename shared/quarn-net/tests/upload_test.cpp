#include "quarn_net/upload.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_net/net.hpp"
#include "quarn_testing/http_server.hpp"
#include "support.hpp"

namespace quarn_net {
namespace {

using namespace std::chrono_literals;
using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(UploadTiming, PollIntervalAndHttpLimit) {
  EXPECT_EQ(upload_poll_interval(30s), 1s);
  EXPECT_EQ(upload_poll_interval(2s), 500ms);
  EXPECT_EQ(upload_poll_interval(20ms), 10ms);
  EXPECT_EQ(upload_poll_interval(0ns), 10ms);

  // 10 MB at 1024 B/s: 30 + 300 + 9765 + 1 s, below four hours.
  const UploadSupervision problem_report{1024, 30s, 300s};
  EXPECT_EQ(upload_http_timeout(10'000'000, problem_report), std::chrono::nanoseconds(4h));
  EXPECT_EQ(upload_http_timeout(100'000'000, problem_report), std::chrono::nanoseconds(30s + 300s + 97657s));
  // A rate of 0 counts as 1 byte a second.
  EXPECT_EQ(upload_http_timeout(2'000, {0, 0s, 0s}), std::chrono::nanoseconds(4h));
  EXPECT_EQ(upload_http_timeout(20'000'000, {0, 1s, 1s}), std::chrono::nanoseconds(20'000'003s));
  // Past the clock's range there is no limit.
  EXPECT_EQ(upload_http_timeout(UINT64_MAX, {1, 1s, 1s}), std::nullopt);
}

class UploadReader : public ::testing::Test {
 protected:
  FileBody body() {
    return FileBody{dir.write_file("file", "0123456789").string(), bytes("<head>"), bytes("</tail>")};
  }
  foundation_testing::TempDir dir;
  std::shared_ptr<UploadProgress> progress = std::make_shared<UploadProgress>();
  CancelFlag cancel = new_cancel_flag();
};

TEST_F(UploadReader, CountsWhatItHandsOutAndStopsBeforeTheNextRead) {
  auto reader = UploadBodyReader::open(body(), cancel, progress);
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(reader->total(), 23u);
  std::uint8_t chunk[4];
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    auto got = reader->read(chunk);
    ASSERT_TRUE(got);
    seen.append(chunk, chunk + *got);
  }
  EXPECT_EQ(seen, "<hea" "d>01" "2345");
  EXPECT_EQ(progress->bytes_sent.load(), 12u);

  progress->stopped = true;
  const auto refused = reader->read(chunk);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the upload was stopped");
  EXPECT_EQ(progress->bytes_sent.load(), 12u);
}

TEST_F(UploadReader, CancelFlagRefusesAndVectoredReadsUseTheFirstNonEmptyBuffer) {
  auto reader = UploadBodyReader::open(body(), cancel, progress);
  ASSERT_TRUE(reader);
  std::uint8_t a[1], b[5];
  const std::span<std::uint8_t> buffers[] = {std::span<std::uint8_t>(a, 0), std::span<std::uint8_t>(), b};
  auto got = reader->read_vectored(buffers);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 5u);
  EXPECT_EQ(std::string(b, b + 5), "<head");
  EXPECT_FALSE(UploadBodyReader::is_read_vectored());

  auto rest = reader->read_to_end();
  ASSERT_TRUE(rest);
  EXPECT_EQ(std::string(rest->begin(), rest->end()), ">0123456789</tail>");
  EXPECT_EQ(progress->bytes_sent.load(), 23u);

  auto again = UploadBodyReader::open(body(), cancel, progress);
  ASSERT_TRUE(again);
  cancel->store(true);
  std::uint8_t one[1];
  EXPECT_EQ(again->read(one).error().message, "the upload was stopped");
  EXPECT_EQ(again->read_exact(one).error().message, "the upload was stopped");
}

TEST_F(UploadReader, MissingFile) {
  auto reader = UploadBodyReader::open(FileBody{(dir / "none").string(), {}, {}}, cancel, progress);
  ASSERT_FALSE(reader);
  EXPECT_TRUE(reader.error().message.starts_with("cannot read the request body: ")) << reader.error().message;
}

// Whether a thread of this process carries the upload worker's name.
bool upload_worker_running() {
  DIR* tasks = opendir("/proc/self/task");
  bool found = false;
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "quarn-net-upload") found = true;
  }
  closedir(tasks);
  return found;
}

// The worker left behind after the watchdog gave up ends on its own.
void expect_worker_ends() {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (upload_worker_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(upload_worker_running());
}

class SupervisedUpload : public ::testing::Test {
 protected:
  Request upload(std::string url, std::size_t file_bytes, UploadSupervision supervision) {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.file_body = FileBody{dir.write_file("upload.bin", std::string(file_bytes, 'u')).string(), bytes("H"),
                                 bytes("T")};
    request.supervision = supervision;
    request.cancel = cancel;
    return request;
  }
  foundation_testing::TempDir dir;
  CancelFlag cancel = new_cancel_flag();
};

TEST_F(SupervisedUpload, AHealthyUploadGetsItsAnswer) {
  HttpTestServer server;
  server.route("POST", "/up", [](const HttpRequest& request) {
    return HttpResponse{.status = 201, .body = std::to_string(request.body.size()) + ":" + request.body.substr(0, 2)};
  });
  const auto response = send(upload(server.url("/up"), 300'000, {1024, 1s, 2s}));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(testing_support::text(response->body), "300002:Hu");
}

// A server that takes the connection and never reads: once the socket
// buffers are full nothing moves.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/up"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(SupervisedUpload, AReaderThatStopsReadingStallsTheUpload) {
  SilentListener server;
  Request request = upload(server.url(), 64 << 20, {32 << 20, 200ms, 5s});
  const auto start = std::chrono::steady_clock::now();
  const auto response = send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "the upload stalled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  expect_worker_ends();
}

TEST_F(SupervisedUpload, NoAnswerAfterTheWholeBody) {
  HttpTestServer server;
  server.route("POST", "/up", [](const HttpRequest&) { return HttpResponse{.body = "late", .delay = 1h}; });
  Request request = upload(server.url("/up"), 10'000, {1024, 1s, 300ms});
  const auto start = std::chrono::steady_clock::now();
  const auto response = send(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "the server did not answer the upload in time");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  expect_worker_ends();
}

TEST_F(SupervisedUpload, CancelWhileTheServerComposesItsAnswer) {
  HttpTestServer server;
  server.route("POST", "/up", [](const HttpRequest&) { return HttpResponse{.body = "late", .delay = 1h}; });
  std::thread canceller([flag = cancel] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  const auto response = send(upload(server.url("/up"), 10'000, {1024, 1s, 30s}));
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "the upload was cancelled");
  expect_worker_ends();
}

TEST_F(SupervisedUpload, CancelledBeforeTheStartSendsNothing) {
  HttpTestServer server;
  cancel->store(true);
  const auto response = send(upload(server.url("/up"), 10, {1024, 100ms, 1s}));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "the upload was cancelled");
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(SupervisedUpload, WithoutAFileBodyTheRequestIsAnOrdinaryOne) {
  HttpTestServer server;
  server.route("POST", "/up", [](const HttpRequest& request) { return HttpResponse{.body = "got:" + request.body}; });
  Request request;
  request.method = "POST";
  request.url = server.url("/up");
  request.body = bytes("plain");
  request.supervision = UploadSupervision{1 << 30, 10ms, 10ms};
  const auto response = send(request);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(testing_support::text(response->body), "got:plain");
}

TEST_F(SupervisedUpload, UnreadableFile) {
  Request request = upload("http://127.0.0.1:9/up", 1, {1, 1s, 1s});
  request.file_body->path = (dir / "missing").string();
  const auto response = send(request);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().message.starts_with("cannot read the request body: ")) << response.error().message;
}

}  // namespace
}  // namespace quarn_net
