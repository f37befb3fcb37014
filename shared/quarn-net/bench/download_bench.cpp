// Download timings on the loopback server, each next to the curl command line
// doing the same in the same run: one 1 GiB file, 1,000 files of 64 KiB
// against one curl process fetching them all, 100 files of 64 KiB against
// 100 curl processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "quarn_download_integrity/digest.hpp"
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

std::expected<std::uint64_t, NetError> finish(DownloadHandle& handle);
long peak_rss_kib();

TEST(DownloadBenchmark, OneGibibyteAgainstTheCurlCommand) {
  auto body = std::make_shared<const std::string>(kSize, 'b');
  quarn_testing::HttpTestServer server;
  server.route("GET", "/gib", [body](const quarn_testing::HttpRequest&) {
    quarn_testing::HttpResponse response;
    response.shared_body = body;
    return response;
  });
  const std::string url = server.url("/gib");
  // Memory-backed targets, so the figures are the clients' and not the disk's.
  const auto target = std::filesystem::path("/dev/shm") / ("quarn-bench-" + std::to_string(getpid()));
  const auto curl_target = target.string() + ".curl";

  double curl_seconds = 1e9, plain = 1e9, checked = 1e9, read_back = 1e9;
  std::string written_digest, read_digest;
  const long rss_before = peak_rss_kib();
  for (int round = 0; round < 2; ++round) {
    auto start = std::chrono::steady_clock::now();
    const auto reference = foundation_testing::run_child(
        {.argv = {"curl", "-sS", "--noproxy", "*", "-o", curl_target, url}, .deadline = std::chrono::seconds(300)});
    curl_seconds = std::min(curl_seconds, seconds_since(start));
    std::filesystem::remove(curl_target);
    ASSERT_TRUE(reference.exited_with(0)) << reference.err;

    start = std::chrono::steady_clock::now();
    auto handle = download_to_file(url, target, false);
    ASSERT_TRUE(handle);
    auto outcome = finish(*handle);
    plain = std::min(plain, seconds_since(start));
    ASSERT_TRUE(outcome) << outcome.error().message;
    ASSERT_EQ(*outcome, kSize);

    // Download, then SHA-256 of the file read back: two passes.
    start = std::chrono::steady_clock::now();
    handle = download_to_file(url, target, false);
    outcome = finish(*handle);
    ASSERT_TRUE(outcome);
    read_digest = quarn_download_integrity::digest::digest_file("sha256", target).value();
    read_back = std::min(read_back, seconds_since(start));

    // SHA-256 of the bytes as they are written, judged before the rename.
    auto digest = std::make_shared<quarn_download_integrity::digest::BackgroundDigest>(
        quarn_download_integrity::digest::BackgroundDigest::start("sha256").value());
    BodyCheck check{.written = [digest](std::span<const std::uint8_t> bytes) { digest->update(bytes); },
                    .verdict = [digest, &written_digest](std::uint64_t) -> std::expected<void, NetError> {
                      written_digest = digest->finish();
                      return {};
                    }};
    start = std::chrono::steady_clock::now();
    handle = download_to_file(url, target, false, {}, std::move(check));
    outcome = finish(*handle);
    checked = std::min(checked, seconds_since(start));
    ASSERT_TRUE(outcome);
    std::filesystem::remove(target);
  }
  EXPECT_EQ(written_digest, read_digest);

  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf("curl -o:                          %.3f s (%.0f MiB/s)\n", curl_seconds, mib / curl_seconds);
  std::printf("download_to_file:                 %.3f s (%.0f MiB/s), %.2fx curl's time\n", plain, mib / plain, plain / curl_seconds);
  std::printf("download, then digest_file:       %.3f s, %.2fx the download alone\n", read_back, read_back / plain);
  std::printf("download hashing as it writes:    %.3f s, %.2fx the download alone\n", checked, checked / plain);
  std::printf("peak resident memory: %ld KiB before, %ld KiB after (the served body is %zu KiB)\n", rss_before,
              peak_rss_kib(), kSize / 1024);
  RecordProperty("time_over_curl", std::to_string(plain / curl_seconds));
  RecordProperty("verified_over_plain", std::to_string(checked / plain));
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

std::expected<std::uint64_t, NetError> finish(DownloadHandle& handle) {
  static const bool poll = std::getenv("QUARN_BENCH_POLL") != nullptr;
  for (;;) {
    if (!poll) {
      if (auto outcome = wait_download_chunk(handle, std::chrono::seconds(1))) return *outcome;
    } else {
      if (auto outcome = next_download_chunk(handle)) return *outcome;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

class SmallFiles : public ::testing::Test {
 protected:
  static constexpr std::size_t kFileSize = 64 * 1024;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>(kFileSize, 'f');
  quarn_testing::HttpTestServer server;
  // Memory-backed folder, so the figures are the clients' and not the disk's.
  std::filesystem::path folder = std::filesystem::path("/dev/shm") / ("quarn-small-bench-" + std::to_string(getpid()));

  void SetUp() override {
    server.fallback([body = body](const quarn_testing::HttpRequest&) {
      quarn_testing::HttpResponse response;
      response.shared_body = body;
      return response;
    });
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string url(int i) const { return server.url("/file/" + std::to_string(i)); }

  double ours(int count, const std::string& prefix) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      auto handle = download_to_file(url(i), folder / (prefix + std::to_string(i)), false);
      EXPECT_TRUE(handle);
      if (!handle) return 0;
      const auto outcome = finish(*handle);
      EXPECT_TRUE(outcome && *outcome == kFileSize);
    }
    return seconds_since(start);
  }
};

// The machine may be shared: each side runs a few times, taking turns, and
// the best time of each counts.
constexpr int kRounds = 3;

TEST_F(SmallFiles, AThousandFilesAgainstOneCurlProcess) {
  constexpr int kCount = 1000;
  const auto config = folder / "curl.config";
  {
    std::ofstream out(config);
    for (int i = 0; i < kCount; ++i)
      out << "url = \"" << url(i) << "\"\noutput = \"" << (folder / ("curl-" + std::to_string(i))).string() << "\"\n";
  }
  (void)ours(1, "warm-");  // the client's one-time set-up
  const long rss_before = peak_rss_kib();
  double curl_seconds = 1e9, seconds = 1e9;
  std::size_t curl_connections = 0, connections = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t before = server.accepted_connections();
    auto start = std::chrono::steady_clock::now();
    const auto reference = foundation_testing::run_child(
        {.argv = {"curl", "-sS", "--noproxy", "*", "-K", config.string()}, .deadline = std::chrono::seconds(300)});
    curl_seconds = std::min(curl_seconds, seconds_since(start));
    ASSERT_TRUE(reference.exited_with(0)) << reference.err;
    curl_connections = server.accepted_connections() - before;
    before = server.accepted_connections();
    seconds = std::min(seconds, ours(kCount, "ours-"));
    connections = server.accepted_connections() - before;
  }
  std::printf("1,000 x 64 KiB: curl -K %.3f s (%zu connections), download_to_file %.3f s (%zu new connections): %.2fx curl's time\n",
              curl_seconds, curl_connections, seconds, connections, seconds / curl_seconds);
  std::printf("peak resident memory: %ld KiB before, %ld KiB after\n", rss_before, peak_rss_kib());
  RecordProperty("time_over_curl", std::to_string(seconds / curl_seconds));
}

TEST_F(SmallFiles, AHundredFilesAgainstAHundredCurlProcesses) {
  constexpr int kCount = 100;
  double curl_seconds = 1e9, seconds = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
      const auto reference = foundation_testing::run_child(
          {.argv = {"curl", "-sS", "--noproxy", "*", "-o", (folder / ("curl-" + std::to_string(i))).string(), url(i)},
           .deadline = std::chrono::seconds(60)});
      ASSERT_TRUE(reference.exited_with(0)) << reference.err;
    }
    curl_seconds = std::min(curl_seconds, seconds_since(start));
    seconds = std::min(seconds, ours(kCount, "ours-"));
  }
  std::printf("100 x 64 KiB: 100 curl -o %.3f s, download_to_file %.3f s: %.2fx curl's time\n", curl_seconds, seconds,
              seconds / curl_seconds);
  RecordProperty("time_over_curl", std::to_string(seconds / curl_seconds));
}

}  // namespace
}  // namespace quarn_net
