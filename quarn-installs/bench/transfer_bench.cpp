// Throughput of a 1 GiB ranged transfer from the loopback server, next to the
// curl command line writing the same URL to a file in the same run, and the
// peak memory the transfer adds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarn_installs/transfer.hpp"
#include "foundation_testing/child_process.hpp"
#include "quarn_testing/http_server.hpp"

namespace quarn_installs {
namespace {

// QUARN_BENCH_MIB shortens the run while tuning; the figure is for 1 GiB.
const std::size_t kSize =
    std::getenv("QUARN_BENCH_MIB") ? std::stoul(std::getenv("QUARN_BENCH_MIB")) << 20 : std::size_t{1} << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The high-water mark of this process's resident memory, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(TransferBenchmark, OneGibibyteAgainstCurl) {
  auto body = std::make_shared<const std::string>(kSize, 'b');
  quarn_testing::HttpTestServer server;
  server.route("GET", "/gib", [body](const quarn_testing::HttpRequest&) {
    quarn_testing::HttpResponse response;
    response.headers.emplace_back("Accept-Ranges", "bytes");
    response.shared_body = body;
    return response;
  });
  const std::string url = server.url("/gib");
  // Memory-backed targets, so the figures are the clients' and not the disk's.
  const auto base = std::filesystem::path("/dev/shm") / ("quarn-transfer-bench-" + std::to_string(getpid()));

  auto start = std::chrono::steady_clock::now();
  const auto reference = foundation_testing::run_child(
      {.argv = {"curl", "-sS", "--noproxy", "*", "-o", base.string() + ".curl", url}, .deadline = std::chrono::seconds(300)});
  const double curl_seconds = seconds_since(start);
  std::filesystem::remove(base.string() + ".curl");
  ASSERT_TRUE(reference.exited_with(0)) << reference.err;

  // A first small transfer sets up the network layer once (TLS roots, proxy
  // choice, the worker's thread arena), so that the figure below is what the
  // file's size adds to the peak.
  auto small = std::make_shared<const std::string>(std::size_t{1} << 20, 's');
  server.route("GET", "/small", [small](const quarn_testing::HttpRequest&) {
    quarn_testing::HttpResponse response;
    response.shared_body = small;
    return response;
  });
  auto warm_up = start_transfer(server.url("/small"), base.string() + ".small", {ResumeKind::Fresh, 0},
                                RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(warm_up);
  std::optional<TransferOutcome> warmed;
  while (!(warmed = poll_transfer(*warm_up))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::filesystem::remove(base.string() + ".small");
  ASSERT_TRUE(*warmed);

  const long rss_before = peak_rss_kib();
  start = std::chrono::steady_clock::now();
  auto handle = start_transfer(url, base.string() + ".download", {ResumeKind::Fresh, 0}, RangeSupport::Advertised,
                               std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  std::optional<TransferOutcome> outcome;
  while (!(outcome = poll_transfer(*handle))) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double ours = seconds_since(start);
  const long rss_after = peak_rss_kib();
  const auto size = std::filesystem::file_size(base.string() + ".download");
  std::filesystem::remove(base.string() + ".download");
  ASSERT_TRUE(*outcome) << outcome->error();
  ASSERT_EQ(size, kSize);

  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf("curl -o:        %.2f s (%.0f MiB/s)\n", curl_seconds, mib / curl_seconds);
  std::printf("start_transfer: %.2f s (%.0f MiB/s), ratio to curl %.2f\n", ours, mib / ours, curl_seconds / ours);
  std::printf("peak resident memory: %ld KiB before, %ld KiB after the transfer\n", rss_before, rss_after);
  RecordProperty("ratio_to_curl", std::to_string(curl_seconds / ours));
  // The transfer works through one 64 KiB buffer: the file's size adds nothing
  // to the peak beyond the network layer's own buffers.
  EXPECT_LT(rss_after - rss_before, 16 * 1024);
}

}  // namespace
}  // namespace quarn_installs
