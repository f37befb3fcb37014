// The signature verdict on a 200 MB executable against `sha256sum` of the
// same file, best of three alternating rounds with the file in the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_auth_broker_client/linux_peer.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(VerdictBenchmark, TwoHundredMegabytesAgainstSha256sum) {
  foundation_testing::TempDir dir;
  std::string bulk(200u * 1000 * 1000, '\0');
  for (std::size_t i = 0; i < bulk.size(); i += 4096) bulk[i] = static_cast<char>(i / 4096);
  const auto bulk_path = dir.write_file("bulk.bin", bulk);
  bulk.clear();
  bulk.shrink_to_fit();
  const auto blank = dir.write_file("blank.bin", std::string(2048, '\0'));
  const auto big = dir.path() / "big";
  auto made = foundation_testing::run_child(
      {.argv = {"objcopy", "--add-section", ".bulk=" + bulk_path.string(), "--add-section",
                ".vorna.signature=" + blank.string(), foundation_testing::self_executable(), big.string()}});
  ASSERT_TRUE(made.exited_with(0)) << made.err;

  const int fd = ::open(big.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  double verdict_best = 1e9;
  double sha_best = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    const auto verdict = quarn_auth_broker_client::verify_executable_signature(fd, {});
    verdict_best = std::min(verdict_best, seconds_since(start));
    ASSERT_TRUE(verdict.digest.has_value());
    start = std::chrono::steady_clock::now();
    auto sum = foundation_testing::run_child({.argv = {"sha256sum", big.string()}});
    sha_best = std::min(sha_best, seconds_since(start));
    ASSERT_TRUE(sum.exited_with(0));
  }
  ::close(fd);
  std::printf("file %llu bytes: verdict %.3f s, sha256sum %.3f s, ratio %.2f\n",
              static_cast<unsigned long long>(std::filesystem::file_size(big)), verdict_best, sha_best,
              verdict_best / sha_best);
}

}  // namespace
