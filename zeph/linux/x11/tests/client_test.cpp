// Creating the client against a private Xvfb: what it reports and reads
// (XInput, atoms, compositor, scale factor, keyboard layout, pointer
// devices, GPU hint), and the failures of creation.

#include <xcb/xcb.h>

#include "foundation/panic.hpp"
#include "x11_fixture.hpp"
#include "xcb_util.hpp"
#include "zeph_ce_linux/linux/current_platform.hpp"

namespace zeph_ce_linux::linux::x11 {
namespace {

using namespace testing;
constexpr std::string_view kTarget = "zeph_ce_linux::linux::x11::client";

std::string client_line(std::string_view level, std::string_view message) {
  return std::string(level) + "|" + std::string(kTarget) + "|" + std::string(message);
}

class X11ClientCreation : public X11Test {};

TEST_F(X11ClientCreation, ReportsXInputAndInternsTheAtomsTheServerKnows) {
  auto client = create_client();
  // What Xvfb reports: XInput 2.4 or later comes with gesture support.
  bool xinput_logged = false;
  for (const auto& line : logs()) {
    if (line.starts_with(client_line("info", "XInput version: 2."))) {
      xinput_logged = true;
      std::cout << "Xvfb: " << line << "\n";
    }
  }
  EXPECT_TRUE(xinput_logged);

  display::X11Client other(xvfb().display());
  client.with_state([&](X11ClientState& state) {
    EXPECT_EQ(state.atoms[Atom::ATOM], XCB_ATOM_ATOM);
    for (std::size_t i = 1; i < kAtomCount; ++i) {
      EXPECT_EQ(state.atoms.values[i], other.atom(kAtomNames[i])) << kAtomNames[i];
    }
  });
}

TEST_F(X11ClientCreation, CompositorAndFrameExtentsFollowWhatRunsOnTheServer) {
  auto detect = [&] {
    clear_logs();
    auto client = create_client();
    bool csd = false;
    client.with_state([&](X11ClientState& state) { csd = state.client_side_decorations_supported; });
    for (const auto& line : logs()) {
      if (line.starts_with(client_line("info", "x11: compositor present: "))) return std::make_pair(line, csd);
    }
    return std::make_pair(std::string("no compositor line"), csd);
  };
  auto line = [](const char* compositor, const char* extents) {
    return client_line("info", std::string("x11: compositor present: ") + compositor +
                                   ", gtk_frame_extents_supported: " + extents);
  };

  EXPECT_EQ(detect(), std::make_pair(line("false", "false"), false)) << "bare Xvfb";
  EXPECT_TRUE(logged(client_line("debug", "Compositor detection: _NET_WM_CM_S?=false, _NET_WM_CM_OWNER=false, "
                                          "_NET_SUPPORTING_WM_CHECK=false")));

  {
    display::SpawnedProcess xcompmgr({"xcompmgr"}, xvfb().environment());
    display::X11Client other(xvfb().display());
    const auto owned = [&] {
      auto reply = xcb_get_selection_owner_reply(
          other.connection(), xcb_get_selection_owner(other.connection(), other.atom("_NET_WM_CM_S0")), nullptr);
      const bool found = reply != nullptr && reply->owner != XCB_NONE;
      std::free(reply);
      return found;
    };
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!owned() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(owned()) << "xcompmgr did not take the compositor selection";
    EXPECT_EQ(detect(), std::make_pair(line("true", "false"), false)) << "xcompmgr";
    EXPECT_TRUE(logged(client_line("debug", "Compositor detection: _NET_WM_CM_S?=true, _NET_WM_CM_OWNER=false, "
                                            "_NET_SUPPORTING_WM_CHECK=false")));
  }

  auto openbox = display::start_openbox(xvfb());
  // A window manager that names its check window counts as a compositor,
  // composite or not.
  EXPECT_EQ(detect(), std::make_pair(line("true", "false"), false)) << "openbox";

  // The window manager's list with _GTK_FRAME_EXTENTS added, written by
  // another program (xprop -set writes one value only, so it cannot add to a
  // list).
  display::X11Client other(xvfb().display());
  auto listed = other.get_property(other.root(), "_NET_SUPPORTED");
  ASSERT_TRUE(listed);
  auto atoms = listed->items32();
  atoms.push_back(other.atom("_GTK_FRAME_EXTENTS"));
  other.set_property(other.root(), "_NET_SUPPORTED", "ATOM", 32, atoms.data(), static_cast<std::uint32_t>(atoms.size()));
  other.sync();
  ASSERT_EQ(other.get_property(other.root(), "_NET_SUPPORTED")->items32().size(), listed->items32().size() + 1);
  EXPECT_EQ(detect(), std::make_pair(line("true", "true"), true)) << "openbox with _GTK_FRAME_EXTENTS";
}

TEST_F(X11ClientCreation, XvfbsPointerHasNoScrollClassesAndNoDri3) {
  auto client = create_client();
  EXPECT_TRUE(logged(client_line("error", "Found no xinput mouse pointers.")));
  client.with_state([&](X11ClientState& state) {
    EXPECT_TRUE(state.pointer_devices.empty());
    EXPECT_EQ(state.compositor_gpu, std::nullopt);
    EXPECT_EQ(state.x_root_index, 0u);
  });
}

TEST_F(X11ClientCreation, TheLayoutNameFollowsTheServersKeymap) {
  {
    auto client = create_client();
    EXPECT_EQ(client.keyboard_layout()->name(), "English (US)");
  }
  auto changed = display::setxkbmap(xvfb(), {"-layout", "de"});
  ASSERT_TRUE(changed.exited_with(0)) << changed.err;
  auto client = create_client();
  EXPECT_EQ(client.keyboard_layout()->name(), "German");
}

TEST_F(X11ClientCreation, RunTwiceOnlyLogsTheSecondTime) {
  auto platform = std::make_shared<platform::LinuxPlatform<X11Client>>(create_client());
  platform->run([&] { platform->quit(); });
  platform->run([] {});
  EXPECT_TRUE(logged(client_line("error", "X11Client::run called but it's already running")));
}

TEST_F(X11ClientCreation, AServerThatGoesAwayIsAnIoErrorForTheDrainAndTheFlush) {
  auto client = create_client();
  xvfb().stop();
  // The broken connection is found by the next read or write.
  auto drained = client.drain_events();
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().kind, X11ErrorKind::Connection);
  EXPECT_EQ(drained.error().chain.outer(), "X11 connection: IOError");
  clear_logs();
  x11_flush(client.connection());
  EXPECT_TRUE(logged_prefix(client_line("error", "X11 flush failed\n\nCaused by:\n    0: X11 connection: IOError")))
      << (logs().empty() ? "" : logs().front());
  // The services keep answering from what they know.
  EXPECT_EQ(client.window_stack(), std::nullopt);
  EXPECT_EQ(client.keyboard_layout()->name(), "English (US)");
}

// ---- the scale factor

class X11ScaleFactor : public X11ClientCreation {
 protected:
  float created_scale() {
    auto client = create_client();
    float scale = 0;
    client.with_state([&](X11ClientState& state) { scale = state.scale_factor; });
    return scale;
  }
  void set_resources(const std::string& text) {
    display::X11Client other(xvfb().display());
    other.set_property(other.root(), "RESOURCE_MANAGER", "STRING", 8, text.data(),
                       static_cast<std::uint32_t>(text.size()));
    other.sync();
  }
};

TEST_F(X11ScaleFactor, TheFirstSettingThatGivesAValueWins) {
  struct Case {
    const char* name;
    const char* explicit_factor;  // ZEPH_X11_SCALE_FACTOR, null: unset
    const char* resources;        // RESOURCE_MANAGER
    const char* gdk_scale;        // null: unset
    float scale;
    std::string line;
  } cases[] = {
      {"explicit", "1.5", "Xft.dpi:\t192\n", "3", 1.5f, "info|Using scale factor from ZEPH_X11_SCALE_FACTOR: 1.5"},
      {"randr in any case", "RandR", "", nullptr, 1.0f,
       "info|Using RandR scale factor from ZEPH_X11_SCALE_FACTOR=randr: 1"},
      {"empty explicit is unset", "", "Xft.dpi:\t144\n", nullptr, 1.5f, "info|Using scale factor from Xft.dpi: 1.5"},
      {"Xft.dpi 96", nullptr, "Xft.dpi:\t96\n", "2", 1.0f, "info|Using scale factor from Xft.dpi: 1"},
      {"Xft.dpi of zero falls through", nullptr, "Xft.dpi:\t0\n", "2", 2.0f,
       "info|Using scale factor from GDK_SCALE: 2"},
      {"GDK_SCALE with blanks", nullptr, "", "  2 ", 2.0f, "info|Using scale factor from GDK_SCALE: 2"},
      {"GDK_SCALE 0 falls through to RandR", nullptr, "", "0", 1.0f, "info|Using RandR scale factor: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.explicit_factor) ::setenv("ZEPH_X11_SCALE_FACTOR", c.explicit_factor, 1);
    else ::unsetenv("ZEPH_X11_SCALE_FACTOR");
    if (c.gdk_scale) ::setenv("GDK_SCALE", c.gdk_scale, 1);
    else ::unsetenv("GDK_SCALE");
    set_resources(c.resources);
    clear_logs();
    EXPECT_FLOAT_EQ(created_scale(), c.scale);
    const auto bar = c.line.find('|');
    EXPECT_TRUE(logged(c.line.substr(0, bar) + "|" + std::string(kTarget) + c.line.substr(bar))) << c.line;
  }
  ::setenv("GDK_SCALE", "2", 1);
  set_resources("Xft.dpi:\t0\n");
  clear_logs();
  (void)created_scale();
  EXPECT_TRUE(logged_prefix(client_line("warn", "Ignoring Xft.dpi 0")));
}

class X11ScaleFactorDeathTest : public X11ScaleFactor {};

TEST_F(X11ScaleFactorDeathTest, AnExplicitFactorThatIsNoPositiveNormalNumberStopsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* value : {"0", "-2", "inf"}) {
    ::setenv("ZEPH_X11_SCALE_FACTOR", value, 1);
    EXPECT_DEATH((void)create_client(), std::string("^`ZEPH_X11_SCALE_FACTOR` must be a positive normal number or "
                                                    "`randr`. Got `") +
                                            (value[0] == '-' ? "\\-2" : value) + "`\n");
  }
  ::setenv("ZEPH_X11_SCALE_FACTOR", "abc", 1);
  EXPECT_DEATH((void)create_client(), "^`ZEPH_X11_SCALE_FACTOR` must be a positive number or `randr`. Got `abc`\n");
}

class X11HighDensityMonitor : public X11ScaleFactor {
 protected:
  display::XvfbOptions server_options() const override { return {.width = 3840, .height = 2160}; }
};

TEST_F(X11HighDensityMonitor, ARandRMonitorOfKnownSizeGivesItsDpiFactor) {
  auto set = foundation_testing::run_child(
      {.argv = {"xrandr", "--setmonitor", "big", "3840/600x2160/340+0+0", "none"}, .environment = xvfb().environment()});
  ASSERT_TRUE(set.exited_with(0)) << set.err;
  EXPECT_NEAR(created_scale(), 1.6667f, 1e-4f);
  EXPECT_TRUE(logged_prefix(client_line("info", "Using RandR scale factor: 1.666666")));
}

// ---- no server at all

TEST(X11ClientFailureChild, NoServer) {
  if (std::getenv("ZEPH_X11_FAILURE_CHILD") == nullptr) GTEST_SKIP() << "run by X11ClientFailure";
  try {
    (void)platform::current_platform(false);
  } catch (const foundation::PanicError& panic) {
    std::cout << "caught: " << panic.what() << "\n";
    std::exit(3);
  }
  std::exit(0);
}

TEST(X11ClientFailure, NoServerAtDisplayIsACatchablePanicNamingTheClient) {
  auto result = foundation_testing::run_child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=X11ClientFailureChild.NoServer"},
       .environment = std::vector<std::string>{"ZEPH_X11_FAILURE_CHILD=1", "DISPLAY=:4242", "HOME=/nonexistent"}});
  ASSERT_TRUE(result.exited_with(3)) << result.out << result.err;
  EXPECT_NE(result.out.find("caught: Failed to initialize X11 client.\n\nCaused by:\n    0: X11 connection: IOError\n    1: could not "
                             "connect to the X server at :4242\n"),
            std::string::npos)
      << result.out;
}

TEST(ClientChoiceDeathTest, TheWaylandClientIsNotBuiltYet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::unsetenv("KORU_HEADLESS");
        ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        (void)platform::current_platform(false);
      },
      "^Failed to initialize Wayland client: the Wayland client is not built yet\n");
}

}  // namespace
}  // namespace zeph_ce_linux::linux::x11
