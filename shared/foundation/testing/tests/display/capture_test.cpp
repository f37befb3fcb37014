#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation_testing/display/image.hpp"
#include "foundation_testing/display/x11_client.hpp"
#include "foundation_testing/display/xvfb.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace foundation_testing::display {
namespace {

// Runs `body`, keeping the failures it records from failing this test, and
// checks that it recorded exactly one, containing `text`.
void expect_one_failure(const std::function<void()>& body, const std::string& text) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find(text), std::string::npos)
      << results.GetTestPartResult(0).message();
}

// Every value of every channel appears somewhere in a 64 by 64 picture.
Image pattern(bool with_alpha) {
  Image image(64, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const int i = y * 64 + x;
      p[0] = static_cast<std::uint8_t>(i);
      p[1] = static_cast<std::uint8_t>(i * 7 + 3);
      p[2] = static_cast<std::uint8_t>(255 - (i >> 4));
      p[3] = with_alpha ? static_cast<std::uint8_t>(i * 13) : 255;
    }
  }
  return image;
}

TEST_F(XvfbTest, APatternWrittenWithPutImageIsCapturedBackExactly) {
  X11Client client(xvfb().display());
  for (const int depth : {24, 32}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const std::uint32_t window = client.create_window(5, 5, 64, 64, depth);
    EXPECT_EQ(client.window_depth(window), depth);
    const Image written = pattern(depth == 32);
    client.put_image(window, written);
    const Image captured = capture_window(client, window);
    ASSERT_EQ(captured.width, 64);
    ASSERT_EQ(captured.height, 64);
    EXPECT_EQ(captured.rgba, written.rgba);
    EXPECT_EQ(captured.source_window, window);
  }
}

TEST(Png, WritesAndReadsBackEveryByte) {
  TempDir dir;
  const Image written = pattern(true);
  ASSERT_TRUE(write_png(written, dir.path() / "pattern.png"));
  const auto read = read_png(dir.path() / "pattern.png");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rgba, written.rgba);
  EXPECT_FALSE(read_png(dir.path() / "missing.png"));
  EXPECT_FALSE(write_png(written, dir.path() / "no-such-folder" / "x.png"));
}

class GoldenCompare : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_TEST_ARTIFACTS", (dir.path() / "artifacts").c_str(), 1);
    unsetenv("UPDATE_GOLDEN");
    ASSERT_TRUE(write_png(golden, dir.path() / "flat.png"));
  }
  Image shifted(int by, int pixels) const {
    Image image = golden;
    for (int i = 0; i < pixels; ++i) image.pixel(i, 0)[1] = static_cast<std::uint8_t>(image.pixel(i, 0)[1] + by);
    return image;
  }
  TempDir dir;
  Image golden = pattern(true);
};

TEST_F(GoldenCompare, PassesWithinTheToleranceAndFailsOnePixelBeyondIt) {
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), shifted(2, 5), "flat"));
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), shifted(-2, 5), "flat"));
  expect_one_failure([&] { expect_matches_golden_in(dir.path(), shifted(3, 1), "flat"); },
                          "1 pixels differ by more than 2");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "artifacts" / "flat.actual.png"));
  const auto diff = read_png(dir.path() / "artifacts" / "flat.diff.png");
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->pixel(0, 0)[0], 255);
  EXPECT_EQ(diff->pixel(0, 0)[1], 0);
  EXPECT_NE(diff->pixel(1, 0)[1], 0);
  // A budget of differing pixels lets that many through, and no more.
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), shifted(9, 3), "flat", 2, 3));
  expect_one_failure([&] { expect_matches_golden_in(dir.path(), shifted(9, 4), "flat", 2, 3); },
                          "4 pixels differ by more than 2 (at most 3 allowed");
}

TEST_F(GoldenCompare, AMissingGoldenOrAnotherSizeFailsAndUpdateRewrites) {
  expect_one_failure([&] { expect_matches_golden_in(dir.path(), golden, "absent"); }, "UPDATE_GOLDEN=1 writes it");
  expect_one_failure([&] { expect_matches_golden_in(dir.path(), Image(3, 3), "flat"); },
                          "the picture is 3x3 but the golden is 64x64");
  setenv("UPDATE_GOLDEN", "1", 1);
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), shifted(50, 64), "flat"));
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), golden, "new/one"));
  unsetenv("UPDATE_GOLDEN");
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), shifted(50, 64), "flat"));
  EXPECT_TRUE(expect_matches_golden_in(dir.path(), golden, "new/one"));
}

TEST_F(XvfbTest, AFailingCaptureLeavesTheServersOwnDumpBeside) {
  TempDir dir;
  setenv("QUARN_TEST_ARTIFACTS", dir.path().c_str(), 1);
  X11Client client(xvfb().display());
  const std::uint32_t window = client.create_window(0, 0, 64, 64);
  client.put_image(window, pattern(false));
  Image captured = capture_window(client, window);
  ASSERT_TRUE(write_png(pattern(false), dir.path() / "golden.png"));
  captured.pixel(10, 10)[0] ^= 0x80;
  expect_one_failure([&] { expect_matches_golden_in(dir.path(), captured, "golden"); }, "1 pixels differ");
  const auto dump = read_png(dir.path() / "golden.xwd.png");
  ASSERT_TRUE(dump) << "xwd | convert wrote no picture";
  EXPECT_EQ(dump->width, 64);
}

// The kit end to end: a server, a window, a capture and a committed golden.
TEST_F(XvfbTest, ACapturedWindowMatchesItsCommittedGolden) {
  X11Client client(xvfb().display());
  const std::uint32_t window = client.create_window(0, 0, 48, 32);
  Image checker(48, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 48; ++x) {
      std::uint8_t* p = checker.pixel(x, y);
      const bool dark = ((x / 8) + (y / 8)) % 2 == 0;
      p[0] = dark ? 40 : 230;
      p[1] = dark ? 60 : static_cast<std::uint8_t>(x * 5);
      p[2] = dark ? 120 : static_cast<std::uint8_t>(y * 7);
      p[3] = 255;
    }
  }
  client.put_image(window, checker);
  expect_matches_golden(capture_window(client, window), "checker");
}

}  // namespace
}  // namespace foundation_testing::display
