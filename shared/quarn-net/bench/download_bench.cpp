// Throughput of a 1 GiB download from the loopback server, next to the curl
// command line fetching the same URL in the same run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "quarn_net/download.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_net {
namespace {

// QUARN_BENCH_MIB shortens the run while tuning; the figure is for 1 GiB.
const std::size_t kSize = std::getenv("QUARN_BENCH_MIB") ? std::stoul(std::getenv("QUARN_BENCH_MIB")) << 20 : std::size_t{1} << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DownloadBenchmark, OneGibibyteAgainstTheCurlCommand) {
  auto body = std::make_shared<const std::string>(kSize, 'b');
  quarn_testing::HttpTestServer server;
  server.route("GET", "/gib", [body](const quarn_testing::HttpRequest&) {
    quarn_testing::HttpResponse response;
    response.shared_body = body;
    return response;
  });
  const std::string url = server.url("/gib");

  auto start = std::chrono::steady_clock::now();
  const auto reference = foundation_testing::run_child(
      {.argv = {"curl", "-sS", "--noproxy", "*", "-o", "/dev/null", url}, .deadline = std::chrono::seconds(120)});
  const double curl_seconds = seconds_since(start);
  ASSERT_TRUE(reference.exited_with(0)) << reference.err;

  // Memory-backed target, so the figure is the client's and not the disk's.
  const auto target = std::filesystem::path("/dev/shm") / ("quarn-bench-" + std::to_string(getpid()));
  start = std::chrono::steady_clock::now();
  auto handle = download_to_file(url, target, false);
  ASSERT_TRUE(handle);
  std::optional<std::expected<std::uint64_t, NetError>> outcome;
  while (!(outcome = next_download_chunk(*handle))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double ours = seconds_since(start);
  std::filesystem::remove(target);
  ASSERT_TRUE(*outcome) << outcome->error().message;
  ASSERT_EQ(**outcome, kSize);

  Request request;
  request.url = url;
  start = std::chrono::steady_clock::now();
  auto streaming = send_streaming(request);
  ASSERT_TRUE(streaming);
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t read = 0;
  for (;;) {
    const auto n = read_chunk(*streaming, buffer);
    ASSERT_TRUE(n) << n.error().message;
    if (*n == 0) break;
    read += *n;
  }
  const double streamed = seconds_since(start);
  ASSERT_EQ(read, kSize);

  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf("curl -o /dev/null: %.2f s (%.0f MiB/s)\n", curl_seconds, mib / curl_seconds);
  std::printf("download_to_file:  %.2f s (%.0f MiB/s), ratio to curl %.2f\n", ours, mib / ours, curl_seconds / ours);
  std::printf("send_streaming:    %.2f s (%.0f MiB/s), ratio to curl %.2f\n", streamed, mib / streamed, curl_seconds / streamed);
  RecordProperty("ratio_download_to_file", std::to_string(curl_seconds / ours));
  RecordProperty("ratio_send_streaming", std::to_string(curl_seconds / streamed));
}

}  // namespace
}  // namespace quarn_net
