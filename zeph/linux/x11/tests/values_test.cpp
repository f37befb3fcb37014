// The X11 client's pure pieces as tables: the DPI factor, the scale
// settings' numbers, modifier masks, scroll valuators, dropped URI lists and
// connection errors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "log_capture.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"

namespace zeph_ce_linux::linux::x11 {
namespace {

using testing::capture_logs;
using testing::logged;

TEST(DpiFactor, MovesInTwelfthsAndStaysWithinOneToTwenty) {
  struct Case {
    std::uint32_t w, h, mm_w, mm_h;
    float factor;
  } cases[] = {
      {3840, 2160, 600, 340, 20.0f / 12.0f},  // 6.37 px/mm x 3.175 = 20.2
      {2560, 1440, 340, 190, 2.0f},           // 23.98 rounds to 24
      {4000, 4000, 1000, 1000, 13.0f / 12.0f},  // 12.7 rounds to 13
      {1024, 768, 100, 75, 2.75f},            // 32.51 rounds to 33
      {1920, 1080, 530, 300, 1.0f},           // 11/12 is raised to 1
      {3840, 2160, 1, 1, 1.0f},               // far beyond 20: 1
      {800, 600, 0, 0, 1.0f},                 // no physical size: infinite, so 1
      {0, 0, 0, 0, 1.0f},                     // not a number: 1
      {70000, 70000, 1000, 1000, 6.5f},       // the pixel product wraps at 32 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " px, " + std::to_string(c.mm_w) + "x" +
                 std::to_string(c.mm_h) + " mm");
    EXPECT_FLOAT_EQ(dpi_factor(c.w, c.h, c.mm_w, c.mm_h), c.factor);
  }
  EXPECT_NEAR(dpi_factor(3840, 2160, 600, 340), 1.6667f, 1e-4f);
}

TEST(ScaleSettings, TheExplicitFactorAcceptsOnlyPositiveNormalNumbers) {
  const std::string positive = "must be a positive number or `randr`. Got `";
  const std::string normal = "must be a positive normal number or `randr`. Got `";
  struct Case {
    const char* value;
    std::optional<float> factor;
    std::string message;
  } cases[] = {
      {"1.5", 1.5f, ""},
      {"2", 2.0f, ""},
      {"+1.25", 1.25f, ""},
      {"1e0", 1.0f, ""},
      {".5", 0.5f, ""},
      {"0", std::nullopt, normal},
      {"-2", std::nullopt, normal},
      {"inf", std::nullopt, normal},
      {"NaN", std::nullopt, normal},
      {"1e-40", std::nullopt, normal},  // subnormal
      {"1e40", std::nullopt, normal},   // overflows to infinity
      {"abc", std::nullopt, positive},
      {" 1.5", std::nullopt, positive},
      {"1.5x", std::nullopt, positive},
      {"0x10", std::nullopt, positive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto factor = explicit_scale_factor("ZEPH_X11_SCALE_FACTOR", c.value);
    if (c.factor) {
      ASSERT_TRUE(factor) << factor.error();
      EXPECT_FLOAT_EQ(*factor, *c.factor);
    } else {
      ASSERT_FALSE(factor);
      EXPECT_EQ(factor.error(), "`ZEPH_X11_SCALE_FACTOR` " + c.message + c.value + "`");
    }
  }
}

TEST(ScaleSettings, GdkScaleIsATrimmedNonZeroUnsignedNumber) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> scale;
  } cases[] = {
      {"2", 2u},          {"  2 \t", 2u},     {"+3", 3u},           {"0", std::nullopt},
      {"", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"++2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gdk_scale(c.text), c.scale) << '"' << c.text << '"';
}

TEST(ModifiersFromState, ReadsShiftControlMod1AndMod4Only) {
  using zeph::platform::Modifiers;
  struct Case {
    std::uint16_t state;
    Modifiers modifiers;
  } cases[] = {
      {0x0000, {}},
      {0x0001, {.shift = true}},
      {0x0002, {}},  // Lock: caps lock is not a modifier here
      {0x0004, {.control = true}},
      {0x0008, {.alt = true}},
      {0x0010, {}},  // Mod2, num lock
      {0x0040, {.platform = true}},
      {0x0080, {}},  // Mod5
      {0x004d, {.control = true, .alt = true, .shift = true, .platform = true}},
      {0xffff, {.control = true, .alt = true, .shift = true, .platform = true}},
  };
  for (const auto& c : cases) EXPECT_EQ(modifiers_from_state(c.state), c.modifiers) << std::hex << c.state;
}

PointerDeviceScroll both_axes() {
  return PointerDeviceScroll{.horizontal = {.valuator = 2, .multiplier = 3.0f / 120.0f},
                             .vertical = {.valuator = 3, .multiplier = 3.0f / 120.0f}};
}

TEST(PointerScrollDelta, TheFirstEventRecordsThenEachMoveGivesTheScaledDifference) {
  auto device = both_axes();
  const std::uint32_t mask[] = {0b1100};
  EXPECT_EQ(pointer_scroll_delta(device, mask, std::vector<Fp3232>{{1200, 0}, {2400, 0}}), std::nullopt);
  EXPECT_EQ(device.horizontal.last_value, 1200.0f);
  EXPECT_EQ(device.vertical.last_value, 2400.0f);
  auto delta = pointer_scroll_delta(device, mask, std::vector<Fp3232>{{1080, 0}, {2520, 0}});
  ASSERT_TRUE(delta);
  EXPECT_FLOAT_EQ(delta->first, 3.0f);
  EXPECT_FLOAT_EQ(delta->second, -3.0f);
  // A fraction of 2^31 is one half.
  delta = pointer_scroll_delta(device, mask, std::vector<Fp3232>{{1080, 0}, {2519, 0x80000000u}});
  ASSERT_TRUE(delta);
  EXPECT_FLOAT_EQ(delta->first, 0.0f);
  EXPECT_FLOAT_EQ(delta->second, 0.5f * 3.0f / 120.0f);
}

TEST(PointerScrollDelta, MasksAndMissingAxesAsATable) {
  capture_logs();
  struct Case {
    const char* name;
    PointerDeviceScroll device;
    std::vector<std::uint32_t> mask;
    std::vector<Fp3232> values;
    std::optional<std::pair<float, float>> delta;
    bool invalid_logged = false;
  } cases[] = {
      {"only vertical class: horizontal is 0",
       {.horizontal = {}, .vertical = {.valuator = 3, .multiplier = 1.0f, .last_value = 10.0f}},
       {0b1000},
       {{7, 0}},
       std::pair<float, float>{0.0f, 3.0f}},
      {"axis bit not set: nothing",
       {.horizontal = {.valuator = 2, .multiplier = 1.0f, .last_value = 1.0f}, .vertical = {}},
       {0b0001},
       {{5, 0}},
       std::nullopt},
      {"index counts the set bits below: valuators 0, 1 before 3",
       {.horizontal = {}, .vertical = {.valuator = 3, .multiplier = 1.0f, .last_value = 0.0f}},
       {0b1011},
       {{100, 0}, {200, 0}, {-4, 0}},
       std::pair<float, float>{0.0f, 4.0f}},
      {"valuator in the second mask word",
       {.horizontal = {.valuator = 33, .multiplier = 2.0f, .last_value = 5.0f}, .vertical = {}},
       {0b1, 0b10},
       {{0, 0}, {4, 0}},
       std::pair<float, float>{2.0f, 0.0f}},
      {"mask beyond the values: logged, nothing",
       {.horizontal = {}, .vertical = {.valuator = 3, .multiplier = 1.0f, .last_value = 0.0f}},
       {0b1111},
       {{1, 0}},
       std::nullopt,
       true},
      {"mask shorter than the valuator's word",
       {.horizontal = {.valuator = 40, .multiplier = 1.0f, .last_value = 0.0f}, .vertical = {}},
       {0xffffffffu},
       {{1, 0}},
       std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_logs();
    auto delta = pointer_scroll_delta(c.device, c.mask, c.values);
    EXPECT_EQ(delta, c.delta);
    EXPECT_EQ(logged("error|zeph_ce_linux::linux::x11::client|Encountered invalid XInput valuator_mask, scrolling may "
                     "not work properly."),
              c.invalid_logged);
  }
}

TEST(PointerDevicesFrom, SlavePointersWithScrollClassesAsATable) {
  capture_logs();
  using D = InputDeviceDescription;
  const std::vector<D> devices = {
      {.id = 2, .type = 1, .scroll_classes = {{2, 1, {120, 0}}}},  // a master pointer: skipped
      {.id = 3, .type = 4, .scroll_classes = {}},                  // a slave keyboard
      {.id = 6, .type = 3, .scroll_classes = {}},                  // a slave pointer without scrolling
      {.id = 8, .type = 3, .scroll_classes = {{3, 1, {15, 0}}, {4, 1, {1, 0}}}},  // vertical only; the first wins
      {.id = 9, .type = 3, .scroll_classes = {{2, 2, {1, 0x80000000u}}, {3, 1, {120, 0}}}},
  };
  PointerDevices previous;
  previous[9].vertical.last_value = 42.0f;
  previous[9].horizontal.last_value = 7.0f;
  previous[5].vertical.last_value = 1.0f;  // a device that went
  const auto made = pointer_devices_from(devices, &previous);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made.at(8), (PointerDeviceScroll{.horizontal = {}, .vertical = {.valuator = 3, .multiplier = 0.2f}}));
  EXPECT_EQ(made.at(9).horizontal, (ScrollAxis{.valuator = 2, .multiplier = 2.0f, .last_value = 7.0f}));
  EXPECT_EQ(made.at(9).vertical, (ScrollAxis{.valuator = 3, .multiplier = 0.025f, .last_value = 42.0f}));
  EXPECT_FALSE(logged("error|zeph_ce_linux::linux::x11::client|Found no xinput mouse pointers."));
  EXPECT_TRUE(pointer_devices_from(std::vector<D>(devices.begin(), devices.begin() + 3), nullptr).empty());
  EXPECT_TRUE(logged("error|zeph_ce_linux::linux::x11::client|Found no xinput mouse pointers."));
}

TEST(PathsFromUriList, KeepsLocalFilesInOrderAndLogsWhatIsNotAUrl) {
  capture_logs();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::filesystem::path> paths;
    std::size_t errors;
  } cases[] = {
      {"crlf lines with a final line feed", "file:///tmp/a.txt\r\nfile:///home/u/b%20c.png\r\n",
       {"/tmp/a.txt", "/home/u/b c.png"}, 1},
      {"localhost and an empty host", "file://localhost/etc/hosts\nfile:/srv/x", {"/etc/hosts", "/srv/x"}, 0},
      {"other schemes and hosts are skipped", "https://example.invalid/a\nfile://otherhost/b\nfile:///c",
       {"/c"}, 0},
      {"a comment or a bare path is not a URL", "# comment\n/tmp/plain\nfile:///ok", {"/ok"}, 2},
      {"query and fragment dropped, upper-case scheme", "FILE:///a/b?x=1#frag", {"/a/b"}, 0},
      {"a NUL byte in the path is no local path", "file:///a%00b", {}, 0},
      {"empty text", "", {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_logs();
    EXPECT_EQ(paths_from_uri_list(c.text), c.paths);
    std::size_t errors = 0;
    for (const auto& line : testing::logs()) errors += line.starts_with("error|zeph_ce_linux::linux::x11::client|");
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(ConnectionErrors, CodesMapToKindsAndKindsToTheirTexts) {
  struct Case {
    int code;
    ConnectionErrorKind kind;
    std::string outer;
  } cases[] = {
      {1, ConnectionErrorKind::IoError, "X11 connection: IOError"},
      {2, ConnectionErrorKind::UnsupportedExtension, "X11 connection: Unsupported extension"},
      {4, ConnectionErrorKind::MaximumRequestLengthExceeded, "X11 connection: Maximum request length exceeded"},
      {5, ConnectionErrorKind::Unknown, "X11 connection: Unknown error"},
      {6, ConnectionErrorKind::Unknown, "X11 connection: Unknown error"},
      {0, ConnectionErrorKind::Unknown, "X11 connection: Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(connection_error_kind(c.code), c.kind);
    const auto error = x11_connection_error(c.kind);
    EXPECT_EQ(error.kind, X11ErrorKind::Connection);
    EXPECT_EQ(error.chain.outer(), c.outer);
  }
  EXPECT_EQ(connection_error_kind(3), ConnectionErrorKind::InsufficientMemory);
  EXPECT_EQ(connection_error_kind(7), ConnectionErrorKind::FdPassingFailed);
  EXPECT_EQ(x11_connection_error(ConnectionErrorKind::IoError, "Broken pipe").text(),
            "X11 connection: IOError\n\nCaused by:\n    Broken pipe");
  EXPECT_EQ(x11_connection_error(ConnectionErrorKind::ParseError, "short reply").text(),
            "Parse error in X11 response\n\nCaused by:\n    short reply");
}

TEST(ConnectionErrorsDeathTest, LostMemoryAndDescriptorPassingStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)x11_connection_error(ConnectionErrorKind::InsufficientMemory),
               "^X11 connection: Insufficient memory\n");
  EXPECT_DEATH((void)x11_connection_error(ConnectionErrorKind::FdPassingFailed),
               "^X11 connection: File descriptor passing failed\n");
}

TEST(AtomNames, TheTableHoldsFortySevenNamesInItsFixedOrder) {
  EXPECT_EQ(kAtomNames[static_cast<std::size_t>(Atom::ATOM)], "ATOM");
  EXPECT_EQ(kAtomNames[static_cast<std::size_t>(Atom::TextPlain)], "text/plain");
  EXPECT_EQ(kAtomNames[static_cast<std::size_t>(Atom::_NET_SUPPORTED)], "_NET_SUPPORTED");
  EXPECT_EQ(kAtomNames[static_cast<std::size_t>(Atom::_GTK_FRAME_EXTENTS)], "_GTK_FRAME_EXTENTS");
  EXPECT_EQ(static_cast<std::size_t>(Atom::_NET_CLIENT_LIST_STACKING), kAtomCount - 1);
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11
