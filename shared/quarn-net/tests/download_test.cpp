#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "quarn_net/download.hpp"
#include "quarn_net/seam.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_net {
namespace {

using quarn_testing::HttpRequest;
using quarn_testing::HttpResponse;
using quarn_testing::HttpTestServer;
using foundation_testing::read_file;

std::expected<std::uint64_t, NetError> wait_for(DownloadHandle& handle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (auto outcome = wait_download_chunk(handle, limit)) return *outcome;
  ADD_FAILURE() << "the download did not finish";
  return std::unexpected(NetError{NetErrorKind::Message, "no outcome"});
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

class Download : public foundation_testing::TempDirTest {
 protected:
  HttpTestServer server;
  void SetUp() override {
    server.route("GET", "/payload", [](const HttpRequest& request) { return quarn_testing::serve_bytes(request, std::string(300000, 'p')); });
    server.route("GET", "/empty", [](const HttpRequest&) { return HttpResponse{}; });
  }
};

TEST_F(Download, WritesTheWholeBodyAndReportsItOnce) {
  const auto path = temp.write_file("editor.tar.xz", "an older copy");
  auto handle = download_to_file(server.url("/payload"), path, false);
  ASSERT_TRUE(handle);
  const auto outcome = wait_for(*handle);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, 300000u);
  EXPECT_EQ(handle->progress->load(), 300000u);
  EXPECT_EQ(read_file(path), std::string(300000, 'p'));
  EXPECT_FALSE(next_download_chunk(*handle).has_value());
  EXPECT_EQ(entries(temp.path()), 1u);

  auto empty = download_to_file(server.url("/empty"), temp / "empty", false);
  EXPECT_EQ(wait_for(*empty).value(), 0u);
  EXPECT_EQ(read_file(temp / "empty"), "");
}

TEST_F(Download, AFailureLeavesWhatWasThereAndNoPartialFile) {
  const auto kept = temp.write_file("kept.bin", "the previous download");
  auto handle = download_to_file(server.url("/missing"), kept, false);
  const auto outcome = wait_for(*handle);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the server returned HTTP 404");
  EXPECT_EQ(read_file(kept), "the previous download");
  auto fresh = download_to_file(server.url("/missing"), temp / "fresh.bin", false);
  EXPECT_FALSE(wait_for(*fresh));
  EXPECT_FALSE(std::filesystem::exists(temp / "fresh.bin"));
  EXPECT_EQ(entries(temp.path()), 1u);
}

TEST_F(Download, APlantedLinkIsReplacedNotFollowed) {
  const auto victim = temp.write_file("victim", "must stay");
  std::filesystem::create_symlink(victim, temp / "target");
  auto failing = download_to_file(server.url("/missing"), temp / "target", false);
  EXPECT_FALSE(wait_for(*failing));
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "target"));
  auto handle = download_to_file(server.url("/payload"), temp / "target", false);
  ASSERT_TRUE(wait_for(*handle));
  EXPECT_FALSE(std::filesystem::is_symlink(temp / "target"));
  EXPECT_EQ(read_file(temp / "target").size(), 300000u);
  EXPECT_EQ(read_file(victim), "must stay");
}

TEST_F(Download, ASilentServerIsCaughtByTheStallRule) {
  server.route("GET", "/silent", [](const HttpRequest&) {
    return HttpResponse{.body = std::string(100000, 's'), .stall_after_body_bytes = 10};
  });
  const auto start = std::chrono::steady_clock::now();
  auto handle = download_to_file(server.url("/silent"), temp / "silent", false, StallRule{std::chrono::milliseconds(400), 1024});
  const auto outcome = wait_for(*handle);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the connection stalled");
  // The server stays silent for an hour: only the stall rule ends this early.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(entries(temp.path()), 0u);
}

TEST_F(Download, SilenceAfterABurstIsCaughtOneWindowAfterTheLastByte) {
  // The burst alone keeps the first window's average far above the rate, so
  // a window counted from the start of the body would pass once more before
  // it notices the silence.
  server.route("GET", "/burst", [](const HttpRequest&) {
    return HttpResponse{.body = std::string(400000, 'b'), .stall_after_body_bytes = 200000};
  });
  const auto window = std::chrono::milliseconds(1500);
  auto handle = download_to_file(server.url("/burst"), temp / "burst", false, StallRule{window, 1024});
  while (handle->progress->load() < 200000u) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto last_byte = std::chrono::steady_clock::now();
  const auto outcome = wait_for(*handle);
  const auto silence = std::chrono::steady_clock::now() - last_byte;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the connection stalled");
  EXPECT_GE(silence, window - std::chrono::milliseconds(50));
  // Counted from the window's start, the stall would come at two windows.
  EXPECT_LT(silence, 2 * window - std::chrono::milliseconds(300));
}

TEST_F(Download, ASlowButSteadyServerIsNotAStall) {
  // 64 KiB in chunks over about a second: far above 1 KiB per second.
  server.route("GET", "/steady", [](const HttpRequest&) { return HttpResponse{.body = std::string(65536, 'x'), .delay = std::chrono::milliseconds(300)}; });
  auto handle = download_to_file(server.url("/steady"), temp / "steady", false, StallRule{std::chrono::milliseconds(200), 1024});
  // The delay is before the answer head, which the stall rule does not cover.
  EXPECT_EQ(wait_for(*handle).value(), 65536u);
}

TEST_F(Download, CancellingStopsAndRemovesThePartialFile) {
  server.route("GET", "/large", [](const HttpRequest&) {
    return HttpResponse{.body = std::string(4 << 20, 'l'), .stall_after_body_bytes = 1 << 20};
  });
  auto handle = download_to_file(server.url("/large"), temp / "large", false);
  while (handle->progress->load() < (1u << 20)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  handle->cancel->store(true);
  const auto outcome = wait_for(*handle, std::chrono::seconds(3));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the download was cancelled");
  EXPECT_EQ(handle->progress->load(), 1u << 20);
  EXPECT_EQ(entries(temp.path()), 0u);
}

TEST_F(Download, ACancelWhileTheProxyIsChosenEndsTheDownloadBeforeAnyRequest) {
  // On 127.0.0.2 the proxy choice reads the settings document; the provider
  // cancels the download from inside that choice.
  HttpTestServer slow({.bind_address = "127.0.0.2"});
  slow.route("GET", "/late", [](const HttpRequest&) { return HttpResponse{.body = "late", .delay = std::chrono::seconds(30)}; });
  static std::mutex mutex;
  static std::condition_variable published;
  static CancelFlag flag;
  static std::atomic<int> asked{0};
  seam::install({.proxy_document = []() -> std::optional<quarn_store::Json> {
    std::unique_lock lock(mutex);
    published.wait(lock, [] { return flag != nullptr; });
    flag->store(true);
    asked.fetch_add(1);
    return std::nullopt;
  }});
  const auto start = std::chrono::steady_clock::now();
  auto handle = download_to_file(slow.url("/late"), temp / "late", false);
  ASSERT_TRUE(handle);
  {
    std::lock_guard lock(mutex);
    flag = handle->cancel;
  }
  published.notify_all();
  const auto outcome = wait_for(*handle, std::chrono::seconds(20));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the download was cancelled");
  EXPECT_GE(asked.load(), 1);
  // The server would answer after 30 seconds: the cancel did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(slow.request_count("/late"), 0u);
  EXPECT_EQ(entries(temp.path()), 0u);
}

TEST_F(Download, SmallDownloadsWaitForNothingButTheirBytes) {
  // Relative to plain requests on the same server in the same run: a fixed
  // wait per download (a poll period, a helper thread's sleep) shows up as a
  // multiple of the request time, whatever the machine's load.
  server.route("GET", "/tiny", [](const HttpRequest&) { return HttpResponse{.body = std::string(1024, 't')}; });
  constexpr int kCount = 40;
  Request request;
  request.url = server.url("/tiny");
  ASSERT_TRUE(send(request));  // the first connection is made outside the timing
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(send(request));
  const auto requests = std::chrono::steady_clock::now() - start;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCount; ++i) {
    auto handle = download_to_file(server.url("/tiny"), temp / ("tiny-" + std::to_string(i)), false);
    ASSERT_TRUE(handle);
    ASSERT_EQ(wait_for(*handle).value_or(0), 1024u);
  }
  const auto downloads = std::chrono::steady_clock::now() - start;
  // A download adds a thread, a file, its sync to the disk and its rename to
  // the request; a wait of 50 ms each would take 2 s.
  EXPECT_LT(downloads, 8 * requests + std::chrono::milliseconds(kCount * 25))
      << std::chrono::duration<double, std::milli>(downloads).count() << " ms against "
      << std::chrono::duration<double, std::milli>(requests).count() << " ms";
}

TEST_F(Download, TheCheckSeesEveryByteAndAFailedVerdictLeavesNoFile) {
  // 300 kB with one byte changed in the middle, as a corrupting proxy would.
  const std::string good(300000, 'p');
  std::string bad = good;
  bad[150000] = 'q';
  server.route("GET", "/corrupt", [bad](const HttpRequest&) { return HttpResponse{.body = bad}; });
  struct Seen {
    std::string bytes;
    std::vector<std::uint64_t> totals;
    bool target_existed_at_verdict = false;
  };
  const auto check_against = [&](std::shared_ptr<Seen> seen, std::filesystem::path target) {
    return BodyCheck{
        .written = [seen](std::span<const std::uint8_t> piece) { seen->bytes.append(piece.begin(), piece.end()); },
        .verdict = [seen, target, good](std::uint64_t total) -> std::expected<void, NetError> {
          seen->totals.push_back(total);
          seen->target_existed_at_verdict = read_file(target) != "the previous copy";
          if (seen->bytes != good) return std::unexpected(NetError{NetErrorKind::Message, "checksum mismatch"});
          return {};
        }};
  };
  const auto target = temp.write_file("module.zip", "the previous copy");
  auto seen = std::make_shared<Seen>();
  auto handle = download_to_file(server.url("/corrupt"), target, false, {}, check_against(seen, target));
  ASSERT_TRUE(handle);
  const auto outcome = wait_for(*handle);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "checksum mismatch");
  EXPECT_EQ(seen->bytes, bad);
  EXPECT_EQ(seen->totals, std::vector<std::uint64_t>{300000});
  EXPECT_FALSE(seen->target_existed_at_verdict);
  EXPECT_EQ(read_file(target), "the previous copy");
  EXPECT_EQ(entries(temp.path()), 1u) << "no partial file stays";

  seen = std::make_shared<Seen>();
  handle = download_to_file(server.url("/payload"), target, false, {}, check_against(seen, target));
  ASSERT_TRUE(handle);
  EXPECT_EQ(wait_for(*handle).value_or(0), 300000u);
  EXPECT_FALSE(seen->target_existed_at_verdict) << "judged before the rename";
  EXPECT_EQ(read_file(target), good);
}

TEST_F(Download, AFileThatCannotBeCreatedFailsAtOnce) {
  const auto handle = download_to_file(server.url("/payload"), temp / "absent" / "file", false);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().code, ENOENT);
  EXPECT_EQ(server.request_count("/payload"), 0u);
}

}  // namespace
}  // namespace quarn_net
