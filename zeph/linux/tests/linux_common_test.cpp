// The small pieces both display-server clients share: pipe reading, the GPU
// hint from sysfs, compose for the locale, cursor names and error chains.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation_testing/temp_dir.hpp"
#include "zeph_ce_linux/linux/compose.hpp"
#include "zeph_ce_linux/linux/cursor_names.hpp"
#include "zeph_ce_linux/linux/error_chain.hpp"
#include "zeph_ce_linux/linux/gpu_hint.hpp"
#include "zeph_ce_linux/linux/pipe.hpp"

namespace zeph_ce_linux::linux {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  ~Pipe() { close_writer(); }
};

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ReadFd, ASilentPeerTimesOutAfterOneWaitAndTheDescriptorIsClosed) {
  Pipe pipe;
  const auto started = std::chrono::steady_clock::now();
  auto read = read_fd(pipe.read_end, 500ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PipeErrorKind::TimedOut);
  EXPECT_EQ(read.error().text(), "timed out waiting for data on pipe after 500ms");
  EXPECT_GE(waited, 500ms);
  EXPECT_FALSE(fd_open(pipe.read_end));
}

TEST(ReadFd, ASlowWriterWithPausesShorterThanTheTimeOutDeliversEverything) {
  Pipe pipe;
  std::thread writer([&] {
    for (int i = 0; i < 6; ++i) {
      const std::string chunk = "chunk" + std::to_string(i) + ";";
      ASSERT_EQ(::write(pipe.write_end, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      std::this_thread::sleep_for(60ms);
    }
    pipe.close_writer();
  });
  // The whole transfer takes longer than one time-out.
  auto read = read_fd(pipe.read_end, 150ms);
  writer.join();
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(std::string(read->begin(), read->end()), "chunk0;chunk1;chunk2;chunk3;chunk4;chunk5;");
}

TEST(ReadFd, EndOfFileAtOnceGivesNoBytesAndMoreThanOneBufferArrivesWhole) {
  {
    Pipe pipe;
    pipe.close_writer();
    auto read = read_fd(pipe.read_end, 500ms);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->empty());
  }
  {
    Pipe pipe;
    const std::string big(20000, 'x');
    std::thread writer([&] {
      ASSERT_EQ(::write(pipe.write_end, big.data(), big.size()), static_cast<ssize_t>(big.size()));
      pipe.close_writer();
    });
    auto read = read_fd(pipe.read_end, 1s);
    writer.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), big.size());
  }
}

TEST(ReadFd, ABadDescriptorIsAnOsError) {
  auto read = read_fd(-1, 10ms);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PipeErrorKind::Os);
  EXPECT_NE(read.error().text().find("os error"), std::string::npos);
}

TEST(DurationText, WritesTheLargestUnitWithATrimmedFraction) {
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {{500ms, "500ms"}, {1500ms, "1.5s"}, {2s, "2s"}, {250us, "250\u00b5s"},
               {1250us, "1.25ms"}, {7ns, "7ns"}, {0ns, "0ns"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.text);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

TEST(ReadSysfsHex, ParsesTheKernelsFormAndRefusesTheRest) {
  foundation_testing::TempDir dir;
  struct Case {
    const char* content;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0x10de\n", 0x10de}, {"  8086  ", 0x8086}, {"ffffffff", 0xffffffffu}, {"0X10de", std::nullopt},
      {"", std::nullopt},   {"0x", std::nullopt}, {"+", std::nullopt},      {"-1", std::nullopt},
      {"+1", 1u}, {"12g4", std::nullopt}, {"100000000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(dir.path() / "value", c.content);
    EXPECT_EQ(read_sysfs_hex(dir.path() / "value"), c.value);
  }
  EXPECT_EQ(read_sysfs_hex(dir.path() / "missing"), std::nullopt);
}

TEST(CompositorGpuHint, ReadsTheVendorAndDeviceOfTheNodesMajorAndMinor) {
  // major 226, minor 128 (a render node), and one with the high bits in use.
  EXPECT_EQ(split_device_number(0xe280), (std::pair<std::uint64_t, std::uint64_t>{226, 128}));
  const std::uint64_t wide = (std::uint64_t{0x12345} << 44) | (std::uint64_t{0xabcdef} << 20) | (0x678u << 8) | 0x9a;
  EXPECT_EQ(split_device_number(wide),
            (std::pair<std::uint64_t, std::uint64_t>{(0x12345u << 12) | 0x678u, (0xabcdefu << 8) | 0x9au}));

  foundation_testing::TempDir sysfs;
  const auto node = sysfs.path() / "dev/char/226:128/device";
  write_file(node / "vendor", "0x10de\n");
  EXPECT_EQ(compositor_gpu_hint(0xe280, sysfs.path()), std::nullopt) << "the device file is missing";
  write_file(node / "device", "0x2204\n");
  EXPECT_EQ(compositor_gpu_hint(0xe280, sysfs.path()), (GpuIds{0x10de, 0x2204}));
  write_file(node / "vendor", "nvidia\n");
  EXPECT_EQ(compositor_gpu_hint(0xe280, sysfs.path()), std::nullopt);
}

TEST(ComposeState, WithoutLcCtypeTheCLocaleGivesAComposeState) {
  ::unsetenv("LC_CTYPE");
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  ASSERT_NE(context, nullptr);
  EXPECT_NE(create_compose_state(context), nullptr);
  // A locale without a table falls back to "C".
  ::setenv("LC_CTYPE", "xx_NOWHERE.UTF-8", 1);
  EXPECT_NE(create_compose_state(context), nullptr);
  ::unsetenv("LC_CTYPE");
  xkb_context_unref(context);
}

TEST(CursorNames, EveryStyleHasItsNamesInOrder) {
  using zeph::platform::CursorStyle;
  struct Case {
    CursorStyle style;
    std::vector<std::string_view> names;
  } cases[] = {
      {CursorStyle::Arrow, {"left_ptr"}},
      {CursorStyle::IBeam, {"text", "xterm"}},
      {CursorStyle::PointingHand, {"pointer", "hand", "hand2"}},
      {CursorStyle::ResizeUpDown, {"sb_v_double_arrow", "ns-resize"}},
      {CursorStyle::ResizeDownRight,
       {"se-resize", "se_resize", "bottom_right_corner", "size_fdiag", "bd_double_arrow", "nwse-resize"}},
      {CursorStyle::ResizeUpRightDownLeft, {"size_bdiag", "nesw-resize", "fd_double_arrow"}},
      {CursorStyle::ContextualMenu, {"context-menu"}},
  };
  for (const auto& c : cases) {
    auto names = cursor_theme_names(c.style);
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), c.names) << cursor_style_name(c.style);
  }
  for (int style = 0; style <= static_cast<int>(CursorStyle::ContextualMenu); ++style) {
    EXPECT_FALSE(cursor_theme_names(static_cast<CursorStyle>(style)).empty());
  }
  EXPECT_EQ(cursor_style_name(CursorStyle::OperationNotAllowed), "OperationNotAllowed");
}

TEST(CursorNames, AFailureNamesTheIconsAndListsEachErrorOnItsLine) {
  const std::string_view names[] = {"text", "xterm"};
  EXPECT_EQ(describe_cursor_failure(names, {}), "did not find cursor icons [\"text\", \"xterm\"]");
  EXPECT_EQ(describe_cursor_failure(names, {"X11 error 11", "X11 IDs have been exhausted"}),
            "errors while loading cursor icons [\"text\", \"xterm\"]:\nX11 error 11\nX11 IDs have been exhausted\n");
}

TEST(ErrorChain, CausesFollowTheOuterTextIndentedAndNumberedWhenSeveral) {
  EXPECT_EQ(ErrorChain("alone").text(), "alone");
  EXPECT_EQ(ErrorChain("root").context("outer").text(), "outer\n\nCaused by:\n    root");
  EXPECT_EQ(ErrorChain("root").context("middle").context("outer").text(),
            "outer\n\nCaused by:\n    0: middle\n    1: root");
}

}  // namespace
}  // namespace zeph_ce_linux::linux
