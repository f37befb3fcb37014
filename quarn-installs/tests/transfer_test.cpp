#include "quarn_installs/transfer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_download_integrity/digest.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

using installs_test::pattern;
using installs_test::StandInFile;
using installs_test::wait_outcome;
using foundation_testing::read_file;

class RangedTransferTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    file->body = pattern(300000);
    installs_test::serve(server, "/files/Editor.tar.xz", file);
  }

  std::string url() const { return server.url("/files/Editor.tar.xz"); }
  std::filesystem::path partial() const { return temp / "Editor.tar.xz.download"; }

  TransferOutcome run(ResumePlan plan, std::optional<std::string> validator = "\"v1\"",
                      RangeSupport support = RangeSupport::Advertised, TransferLimits limits = {}) {
    auto handle = start_transfer(url(), partial(), plan, support, validator, std::nullopt, limits);
    if (!handle) return std::unexpected("start: " + handle.error().message);
    last = std::move(*handle);
    return wait_outcome(*last);
  }

  quarn_testing::HttpTestServer server;
  std::shared_ptr<StandInFile> file = std::make_shared<StandInFile>();
  std::optional<TransferHandle> last;
};

std::uint64_t size_on_disk(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

TEST_F(RangedTransferTest, AFreshTransferWritesTheWholeFile) {
  ASSERT_TRUE(run({ResumeKind::Fresh, 0}));
  EXPECT_EQ(read_file(partial()), file->body);
  EXPECT_EQ(transfer_progress(*last), file->body.size());
  EXPECT_FALSE(transfer_running(*last));
  EXPECT_FALSE(poll_transfer(*last));  // reported once
  EXPECT_EQ(transfer_validator(*last, "\"v1\""), "\"v1\"");
  EXPECT_FALSE(server.requests().back().header("Range"));
}

TEST_F(RangedTransferTest, AnInterruptionAtAnyPointResumesToTheExactBytes) {
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                std::size_t{65537}, std::size_t{299999}}) {
    file->fault = [cut](quarn_testing::HttpResponse& response) { response.close_after_body_bytes = cut; };
    EXPECT_FALSE(run({ResumeKind::Fresh, 0})) << cut;
    const auto kept = size_on_disk(partial());
    EXPECT_EQ(kept, cut);
    ASSERT_TRUE(run({ResumeKind::Continue, kept})) << cut;
    EXPECT_EQ(read_file(partial()), file->body) << cut;
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(request.header("If-Range"), "\"v1\"");
  }
}

TEST_F(RangedTransferTest, ContinueAtZeroStillAsksForARange) {
  temp.write_file("Editor.tar.xz.download", "");
  const auto zero = run({ResumeKind::Continue, 0});
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=0-");
  EXPECT_EQ(read_file(partial()), file->body);
}

TEST_F(RangedTransferTest, TruncateToCutsStaleBytesFirst) {
  temp.write_file("Editor.tar.xz.download", file->body.substr(0, 1000) + std::string(5000, 'x'));
  ASSERT_TRUE(run({ResumeKind::TruncateTo, 1000}));
  EXPECT_EQ(read_file(partial()), file->body);
}

TEST_F(RangedTransferTest, AChangedFileOnTheServerRestartsCleanly) {
  temp.write_file("Editor.tar.xz.download", file->body.substr(0, 123456));
  const auto changed = pattern(200000, 7);
  file->replace(changed, "\"v2\"", "Thu, 17 Dec 2026 08:00:00 GMT");
  ASSERT_TRUE(run({ResumeKind::Continue, 123456}));
  EXPECT_EQ(read_file(partial()), changed);
  // The new validator is the one to persist, not the one the resume used.
  EXPECT_EQ(transfer_validator(*last, "\"v1\""), "\"v2\"");

  // Last-Modified serves as the validator when there is no ETag.
  file->send_etag = false;
  temp.write_file("Editor.tar.xz.download", changed.substr(0, 5000));
  ASSERT_TRUE(run({ResumeKind::Continue, 5000}, "Thu, 17 Dec 2026 08:00:00 GMT"));
  EXPECT_EQ(server.requests().back().header("If-Range"), "Thu, 17 Dec 2026 08:00:00 GMT");
  EXPECT_EQ(read_file(partial()), changed);
  EXPECT_EQ(transfer_validator(*last, "fallback"), "fallback");  // no restart
}

TEST_F(RangedTransferTest, RangeNotSatisfiableIsAMarker) {
  temp.write_file("Editor.tar.xz.download", file->body);
  EXPECT_EQ(run({ResumeKind::Continue, file->body.size()}).error(),
            "quarn-zeph:range-not-satisfiable bytes */" + std::to_string(file->body.size()));
  EXPECT_EQ(read_file(partial()), file->body);

  file->fault = [](quarn_testing::HttpResponse& response) { std::erase_if(response.headers, [](const auto& h) { return h.first == "Content-Range"; }); };
  EXPECT_EQ(run({ResumeKind::Continue, file->body.size()}).error(), "quarn-zeph:range-not-satisfiable ");
}

TEST_F(RangedTransferTest, UnexpectedStatusesAndMisplacedRanges) {
  // A 206 to a request without a range.
  file->fault = [](quarn_testing::HttpResponse& response) { response.status = 206; };
  EXPECT_EQ(run({ResumeKind::Fresh, 0}).error(), "the server returned HTTP 206");
  file->fault = [](quarn_testing::HttpResponse& response) { response.status = 503; };
  EXPECT_EQ(run({ResumeKind::Fresh, 0}).error(), "the server returned HTTP 503");

  // A 206 that starts somewhere else than asked is refused; the file stays.
  temp.write_file("Editor.tar.xz.download", file->body.substr(0, 1000));
  file->fault = [this](quarn_testing::HttpResponse& response) {
    response.headers.back() = {"Content-Range", "bytes 0-299999/300000"};
    response.body = file->body;
  };
  EXPECT_EQ(run({ResumeKind::Continue, 1000}).error(), "the server answered a range request with bytes from another offset");
  EXPECT_EQ(read_file(partial()), file->body.substr(0, 1000));
}

TEST_F(RangedTransferTest, ASilentServerEndsOnTheIdleLimitAndCancelStillWorks) {
  file->fault = [](quarn_testing::HttpResponse& response) { response.stall_after_body_bytes = 70000; };
  TransferLimits limits;
  limits.idle_timeout = std::chrono::milliseconds(1500);
  // The same short limit bounds the wait for the answer head, and a starved
  // server thread can fall silent before all 70000 bytes are out: such a try
  // says nothing about the idle rule and is repeated. Bytes lost on the way
  // to the file would fail every try.
  TransferOutcome outcome;
  for (int attempt = 0; attempt < 5; ++attempt) {
    outcome = run({ResumeKind::Fresh, 0}, std::nullopt, RangeSupport::Advertised, limits);
    const bool head_late = !outcome && outcome.error().find("timed out") != std::string::npos;
    const bool body_cut_short = !outcome && outcome.error() == "the connection stalled" &&
                                size_on_disk(partial()) < 70000u;
    if (!head_late && !body_cut_short) break;
  }
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the connection stalled");
  EXPECT_EQ(size_on_disk(partial()), 70000u);

  // With the default minute-long limit, a cancel ends the silent transfer at once.
  file->fault = [](quarn_testing::HttpResponse& response) { response.stall_after_body_bytes = 10; };
  auto handle = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (transfer_progress(*handle) < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(transfer_progress(*handle), 10u);
  const auto start = std::chrono::steady_clock::now();
  cancel_transfer(*handle);
  EXPECT_EQ(wait_outcome(*handle).error(), "quarn-zeph:cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(RangedTransferTest, ATrickleBelowTheMinimumRateStalls) {
  file->fault = [](quarn_testing::HttpResponse& response) {
    response.trickle = quarn_testing::HttpResponse::Trickle{100, std::chrono::milliseconds(100)};
  };
  TransferLimits limits;
  limits.rate_window = std::chrono::seconds(1);
  limits.min_rate = 2048;  // the trickle sends about 1000 bytes a second
  EXPECT_EQ(run({ResumeKind::Fresh, 0}, std::nullopt, RangeSupport::Advertised, limits).error(), "the connection stalled");
  EXPECT_GT(size_on_disk(partial()), 0u);
}

TEST_F(RangedTransferTest, CancelEndsTheWaitForAServerThatNeverAnswers) {
  file->fault = [](quarn_testing::HttpResponse& response) { response.delay = std::chrono::seconds(30); };
  auto handle = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  cancel_transfer(*handle);
  EXPECT_EQ(wait_outcome(*handle).error(), "quarn-zeph:cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  server.stop();
}

TEST_F(RangedTransferTest, CancelBeforeTheFirstChunkAndDiscard) {
  file->fault = [](quarn_testing::HttpResponse& response) { response.delay = std::chrono::milliseconds(300); };
  auto handle = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  cancel_transfer(*handle);
  discard_transfer(*handle);
  EXPECT_EQ(wait_outcome(*handle).error(), "quarn-zeph:cancelled");
  EXPECT_FALSE(std::filesystem::exists(partial()));
}

TEST_F(RangedTransferTest, MethodChoiceAndLinkRefusal) {
  // Unknown range support transfers ranged only with a validator and a resume.
  temp.write_file("Editor.tar.xz.download", file->body.substr(0, 100));
  ASSERT_TRUE(run({ResumeKind::Continue, 100}, "\"v1\"", RangeSupport::Unknown));
  EXPECT_TRUE(std::holds_alternative<RangedTransfer>(last->method));
  ASSERT_TRUE(run({ResumeKind::Continue, 100}, std::nullopt, RangeSupport::Unknown));
  EXPECT_TRUE(std::holds_alternative<PlainTransfer>(last->method));
  EXPECT_FALSE(server.requests().back().header("Range"));
  EXPECT_EQ(read_file(partial()), file->body);
  ASSERT_TRUE(run({ResumeKind::Continue, 100}, "\"v1\"", RangeSupport::NotAdvertised));
  EXPECT_TRUE(std::holds_alternative<PlainTransfer>(last->method));

  std::filesystem::remove(partial());
  std::filesystem::create_symlink(temp / "elsewhere", partial());
  for (const auto support : {RangeSupport::Advertised, RangeSupport::NotAdvertised}) {
    const auto refused = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, support, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "refusing to open a `.part` file that is a symlink");
  }
  EXPECT_FALSE(start_transfer("file:///tmp/x", partial(), {ResumeKind::Fresh, 0}, RangeSupport::Unknown, std::nullopt,
                              std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

TEST_F(RangedTransferTest, RedirectsAreFollowed) {
  server.route("GET", "/moved", [this](const quarn_testing::HttpRequest&) {
    return quarn_testing::HttpResponse{.status = 302, .headers = {{"Location", url()}}};
  });
  auto handle = start_transfer(server.url("/moved"), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised,
                               std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(wait_outcome(*handle));
  EXPECT_EQ(read_file(partial()), file->body);
}

TEST_F(RangedTransferTest, SignedQueriesNeverReachErrorTexts) {
  quarn_testing::HttpTestServer closed;
  const auto dead = closed.url("/a.zip?X-Signature=TOPSECRET");
  closed.stop();
  auto handle = start_transfer(dead, partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  const auto outcome = wait_outcome(*handle);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().find("TOPSECRET"), std::string::npos) << outcome.error();
  auto plain = start_transfer(dead, partial(), {ResumeKind::Fresh, 0}, RangeSupport::NotAdvertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(plain);
  const auto plain_outcome = wait_outcome(*plain);
  ASSERT_FALSE(plain_outcome);
  EXPECT_EQ(plain_outcome.error().find("TOPSECRET"), std::string::npos) << plain_outcome.error();
}

// A download URL often redirects to a signed location the caller never saw;
// a failure after that hop must not carry the signature either.
TEST_F(RangedTransferTest, SignedQueriesOfARedirectTargetNeverReachErrorTexts) {
  server.route("GET", "/moved", [this](const quarn_testing::HttpRequest&) {
    return quarn_testing::HttpResponse{.status = 302, .headers = {{"Location", url() + "?X-Signature=TOPSECRET"}}};
  });
  for (const auto support : {RangeSupport::Advertised, RangeSupport::NotAdvertised}) {
    file->fault = [](quarn_testing::HttpResponse& response) { response.close_after_body_bytes = 1000; };
    auto handle =
        start_transfer(server.url("/moved"), partial(), {ResumeKind::Fresh, 0}, support, std::nullopt, std::nullopt);
    ASSERT_TRUE(handle);
    const auto outcome = wait_outcome(*handle);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().find("TOPSECRET"), std::string::npos) << outcome.error();
    EXPECT_NE(outcome.error().find("/files/Editor.tar.xz"), std::string::npos) << outcome.error();
  }
}

TEST_F(RangedTransferTest, TheRegistryKeepsPathsAndTheDrainStopsTransfers) {
  file->fault = [](quarn_testing::HttpResponse& response) { response.stall_after_body_bytes = 10; };
  auto handle = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt, std::nullopt);
  ASSERT_TRUE(handle);
  EXPECT_EQ(active_transfer_paths(), std::vector<std::filesystem::path>{partial()});
  drain_active_transfers(std::chrono::seconds(5));
  EXPECT_FALSE(transfer_running(*handle));
  EXPECT_EQ(wait_outcome(*handle).error(), "quarn-zeph:cancelled");
  EXPECT_TRUE(active_transfer_paths().empty());
}

class WrittenDigestTest : public RangedTransferTest {
 protected:
  // The digest of `body` as a published integrity value.
  std::string sha256_of(const std::string& body) {
    const auto copy = temp.write_file("reference", body);
    auto hex = quarn_download_integrity::digest::digest_file("sha256", copy);
    std::filesystem::remove(copy);
    return *hex;
  }
  TransferOutcome run_checked(ResumePlan plan, RangeSupport support = RangeSupport::Advertised) {
    auto handle = start_transfer(url(), partial(), plan, support, "\"v1\"", std::nullopt, {}, "sha256-" + sha256_of(file->body));
    if (!handle) return std::unexpected("start: " + handle.error().message);
    last = std::move(*handle);
    return wait_outcome(*last);
  }
};

TEST_F(WrittenDigestTest, AResumedFileIsHashedOnceWithItsEarlierBytesFirst) {
  const std::string published = "sha256-" + sha256_of(file->body);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{299999}}) {
    file->fault = [cut](quarn_testing::HttpResponse& response) { response.close_after_body_bytes = cut; };
    EXPECT_FALSE(run_checked({ResumeKind::Fresh, 0})) << cut;
    EXPECT_FALSE(transfer_digest(*last)) << "a failed transfer gives no digest";
    ASSERT_TRUE(run_checked({ResumeKind::Continue, cut})) << cut;
    const auto written = transfer_digest(*last);
    ASSERT_TRUE(written) << cut;
    // Each byte of the file counted once: the earlier bytes were not hashed
    // twice, nor the new ones skipped.
    EXPECT_EQ(written->bytes, file->body.size()) << cut;
    EXPECT_EQ("sha256-" + written->hex, published) << cut;
    EXPECT_TRUE(verify_written_download(partial(), published, file->body.size(), true, *written).verified()) << cut;
  }
}

TEST_F(WrittenDigestTest, ARestartFromTheFirstByteHashesOnlyTheNewBody) {
  temp.write_file("Editor.tar.xz.download", file->body.substr(0, 123456));
  const auto changed = pattern(200000, 7);
  file->replace(changed, "\"v2\"", "Thu, 17 Dec 2026 08:00:00 GMT");
  auto handle = start_transfer(url(), partial(), {ResumeKind::Continue, 123456}, RangeSupport::Advertised, "\"v1\"",
                               std::nullopt, {}, "sha256-" + sha256_of(changed));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(wait_outcome(*handle));
  const auto written = transfer_digest(*handle);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->bytes, changed.size());
  EXPECT_EQ(written->hex, sha256_of(changed));
}

TEST_F(WrittenDigestTest, ACorruptedByteFailsAsAMismatchWithoutReadingTheFile) {
  const std::string published = "sha256-" + sha256_of(file->body);
  for (const RangeSupport support : {RangeSupport::Advertised, RangeSupport::NotAdvertised}) {
    file->fault = [](quarn_testing::HttpResponse& response) { response.body[150000] ^= 0x01; };
    ASSERT_TRUE(run_checked({ResumeKind::Fresh, 0}, support));
    const auto written = transfer_digest(*last);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->bytes, file->body.size());
    // The judgement comes from the digest taken while writing: the file is
    // gone already and the verdict is still a mismatch, with its log line.
    std::filesystem::remove(partial());
    const auto verdict = verify_written_download(partial(), published, file->body.size(), true, *written);
    EXPECT_EQ(verdict.message,
              "The downloaded file failed its integrity check and may be corrupted. Remove it and download again.");
    EXPECT_TRUE(installs_test::logged("checksum mismatch for " + partial().string() + ": expected " + published));

    ASSERT_TRUE(run_checked({ResumeKind::Fresh, 0}, support));
    EXPECT_TRUE(verify_written_download(partial(), published, file->body.size(), true, *transfer_digest(*last)).verified());
  }
}

TEST_F(WrittenDigestTest, TheRulesForChecksumsThatCannotBeUsedStay) {
  const std::string hex = sha256_of(file->body);
  struct Case {
    std::optional<std::string> checksum;
    bool digest;
    bool verified;
  };
  const Case cases[] = {
      {std::nullopt, false, false},         // no checksum: nothing to compute, fails closed
      {"crc32-abcdef", false, false},       // an algorithm this program does not know
      {"sha256-" + hex, true, true},
      {"sha256-" + hex.substr(2), true, false},  // unreadable expected value
      {hex.substr(0, 32), true, false},      // a bare value is md5
  };
  for (const Case& c : cases) {
    auto handle = start_transfer(url(), partial(), {ResumeKind::Fresh, 0}, RangeSupport::Advertised, std::nullopt,
                                 std::nullopt, {}, c.checksum);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(wait_outcome(*handle));
    const auto written = transfer_digest(*handle);
    EXPECT_EQ(written.has_value(), c.digest) << c.checksum.value_or("(none)");
    const WrittenDigest none{"none", "", file->body.size()};
    const auto verdict = verify_written_download(partial(), c.checksum, std::nullopt, true, written.value_or(none));
    EXPECT_EQ(verdict.verified(), c.verified) << c.checksum.value_or("(none)");
    EXPECT_EQ(verdict.message, verify_download(partial(), c.checksum, std::nullopt, true).message)
        << "the same verdict as reading the file: " << c.checksum.value_or("(none)");
  }
}

TEST(TransferOutcomeChannel, ALostWorkerIsReported) {
  RangedTransfer ranged;
  ranged.receiver = std::make_shared<OutcomeSlot>();
  { OutcomeSender sender(ranged.receiver); }
  TransferHandle handle{ranged};
  EXPECT_EQ(poll_transfer(handle)->error(), "the download stopped unexpectedly");
  EXPECT_FALSE(poll_transfer(handle));
}

}  // namespace
}  // namespace quarn_installs
