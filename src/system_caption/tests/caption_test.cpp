#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "foundation_testing/private_bus.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_proc/flatpak.hpp"
#include "quarn_testing/fake_gsettings.hpp"
#include "quarn_zeph/system_caption.hpp"

namespace quarn_zeph::system_caption {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = CaptionButton;

TEST(IniValue, Lines) {
  const std::string text =
      "# comment\n[Settings]\ngtk-theme-name=\n; other\n  gtk-theme-name = Yaru  \r\n[x\nnoequals\n"
      "[Other]\ngtk-icon-theme-name=Wrong\n[Settings]\ngtk-icon-theme-name=Papirus\n";
  EXPECT_EQ(ini_value(text, "Settings", "gtk-theme-name"), "Yaru");
  EXPECT_EQ(ini_value(text, "Settings", "gtk-icon-theme-name"), "Papirus");
  EXPECT_EQ(ini_value(text, "settings", "gtk-theme-name"), std::nullopt);
  EXPECT_EQ(ini_value(text, "Settings", "[x"), std::nullopt);
  EXPECT_EQ(ini_value("", "Settings", "k"), std::nullopt);
}

TEST(ButtonLayout, Sides) {
  using Layout = std::pair<std::vector<B>, std::vector<B>>;
  const struct {
    std::optional<std::string> value;
    Layout layout;
  } cases[] = {
      {std::nullopt, {{}, {B::Minimize, B::Maximize, B::Close}}},
      {"appmenu:minimize,maximize,close", {{}, {B::Minimize, B::Maximize, B::Close}}},
      {"close,minimize:", {{B::Close, B::Minimize}, {}}},
      {"close", {{B::Close}, {}}},
      {"minimize , close:", {{B::Minimize, B::Close}, {}}},
      {"Minimize,close:spacer,close,close", {{B::Close}, {B::Close, B::Close}}},
      {"close:a:b,maximize", {{B::Close}, {B::Maximize}}},
  };
  for (const auto& c : cases) EXPECT_EQ(button_layout(c.value), c.layout) << c.value.value_or("(none)");
}

// A home of the test's own: HOME, XDG folders, a settings file and icons.
class Caption : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", (temp / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (temp / "system").c_str(), 1);
    ::unsetenv("GTK_THEME");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    quarn_proc::set_flatpak_info_path(temp / "flatpak-info");
    gsettings.set({});
  }
  void settings_ini(const std::string& version, const std::string& body) {
    (void)temp.write_file("config/" + version + "/settings.ini", body);
  }
  fs::path icon(const std::string& theme_dir, const std::string& name) {
    return temp.write_file(theme_dir + "/" + name + ".svg", "<svg/>");
  }
  foundation_testing::TempDir temp;
  quarn_testing::FakeGsettings gsettings;
};

TEST_F(Caption, BreezeFromGtkThemeAndLayoutFromSettingsFile) {
  ::setenv("GTK_THEME", "Breeze:dark", 1);
  settings_ini("gtk-3.0", "[Settings]\ngtk-decoration-layout=close,minimize:\n");
  const CaptionStyle style = compute();
  EXPECT_EQ(style.button_size, 18);
  EXPECT_EQ(style.edge_inset, 6);
  EXPECT_EQ(style.close_hover, (CaptionButtonState{true, 0xFF98A2, 1.0f, true}));
  EXPECT_EQ(style.close_pressed, (CaptionButtonState{true, 0x6D2229, 1.0f, true}));
  EXPECT_EQ(style.left_buttons, (std::vector<B>{B::Close, B::Minimize}));
  EXPECT_TRUE(style.right_buttons.empty());
}

TEST_F(Caption, ThemeFromTheSecondSettingsFileWhenGtkThemeHasNoName) {
  ::setenv("GTK_THEME", " :dark", 1);
  settings_ini("gtk-3.0", "[Settings]\ngtk-icon-theme-name=X\n");
  settings_ini("gtk-4.0", "[Settings]\ngtk-theme-name=breeze-gtk\n");
  EXPECT_EQ(compute().button_size, 18);
  ::setenv("GTK_THEME", "Breez", 1);  // shorter than six letters
  const CaptionStyle style = compute();
  EXPECT_EQ(style.button_size, 24);
  EXPECT_EQ(style.rest, (CaptionButtonState{false, 0, 0.1f, false}));
  EXPECT_EQ(style.right_buttons, (std::vector<B>{B::Minimize, B::Maximize, B::Close}));
}

TEST_F(Caption, GnomeAsksGsettingsFirst) {
  ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  settings_ini("gtk-3.0", "[Settings]\ngtk-theme-name=Breeze\ngtk-decoration-layout=close:\n");
  gsettings.set({{{"org.gnome.desktop.interface", "gtk-theme"}, "'Yaru-dark'"},
                 {{"org.gnome.desktop.wm.preferences", "button-layout"}, "'"}});
  EXPECT_EQ(desktop_setting("gtk-theme-name", "org.gnome.desktop.interface", "gtk-theme"), "Yaru-dark");
  // A lone quote is a one-character value, which names no button.
  EXPECT_EQ(gsettings_value("org.gnome.desktop.wm.preferences", "button-layout"), "'");
  const CaptionStyle style = compute();
  EXPECT_EQ(style.button_size, 24);
  EXPECT_TRUE(style.left_buttons.empty() && style.right_buttons.empty());
  // Elsewhere the settings files come first.
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  EXPECT_EQ(desktop_setting("gtk-theme-name", "org.gnome.desktop.interface", "gtk-theme"), "Breeze");
}

TEST_F(Caption, AHungGsettingsIsGivenUp) {
  set_gsettings_budget(300ms);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  gsettings.set({{{"org.gnome.desktop.interface", "gtk-theme"}, quarn_testing::FakeGsettings::hang},
                 {{"org.gnome.desktop.interface", "icon-theme"}, quarn_testing::FakeGsettings::hang},
                 {{"org.gnome.desktop.wm.preferences", "button-layout"}, quarn_testing::FakeGsettings::hang}});
  const auto start = std::chrono::steady_clock::now();
  const auto style = current();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(style->button_size, 24);
  EXPECT_EQ(style->right_buttons, (std::vector<B>{B::Minimize, B::Maximize, B::Close}));
  EXPECT_EQ(current(), style);  // cached
}

TEST_F(Caption, IconsThroughInheritanceAndTheFixedFolders) {
  settings_ini("gtk-3.0", "[Settings]\ngtk-icon-theme-name=Mine\n");
  (void)temp.write_file("data/icons/Mine/index.theme",
                        "[Icon Theme]\nInherits=Adwaita, hicolor\nDirectories=scalable/ui\n");
  const fs::path close = icon("system/icons/Adwaita/symbolic/ui", "window-close-symbolic");
  const fs::path minimize = icon("data/icons/Mine/scalable/ui", "window-minimize-symbolic");
  // Without an index file only the fixed sub-folders count.
  const fs::path restore = icon("home/.icons/hicolor/16x16/actions", "window-restore-symbolic");
  const CaptionStyle style = compute();
  EXPECT_EQ(style.close_icon, close);
  EXPECT_EQ(style.minimize_icon, minimize);
  EXPECT_EQ(style.restore_icon, restore);
  EXPECT_EQ(style.maximize_icon, std::nullopt);
}

TEST_F(Caption, InheritanceStopsAfterTwelveThemes) {
  const fs::path root = temp / "chain";
  for (int i = 0; i < 14; ++i)
    (void)temp.write_file("chain/t" + std::to_string(i) + "/index.theme",
                          "[Icon Theme]\nInherits=t" + std::to_string(i + 1) + "\nDirectories=a\n");
  (void)icon("chain/t11/a", "found-eleven");
  (void)icon("chain/t12/a", "found-twelve");
  EXPECT_EQ(resolve_icon({root}, "t0", "found-eleven"), root / "t11/a/found-eleven.svg");
  EXPECT_EQ(resolve_icon({root}, "t0", "found-twelve"), std::nullopt);
  const fs::path fallback = icon("chain/hicolor/symbolic/ui", "found-twelve");
  EXPECT_EQ(resolve_icon({root}, "t0", "found-twelve"), fallback);
}

// The settings portal of a sandboxed desktop, on a private session bus: an
// old one answers only Read, with the value wrapped twice.
TEST_F(Caption, InsideAFlatpakThePortalAnswers) {
  foundation_testing::PrivateBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  (void)temp.write_file("flatpak-info", "[Application]\n");
  settings_ini("gtk-3.0", "[Settings]\ngtk-icon-theme-name=FromFile\n");
  gsettings.set({{{"org.gnome.desktop.interface", "gtk-theme"}, "'Wrong'"}});

  auto connection = sdbus::createSessionBusConnection("org.freedesktop.portal.Desktop");
  auto portal = sdbus::createObject(*connection, "/org/freedesktop/portal/desktop");
  portal->registerMethod("Read")
      .onInterface("org.freedesktop.portal.Settings")
      .implementedAs([](const std::string& name_space, const std::string& key) {
        if (name_space == "org.gnome.desktop.interface" && key == "gtk-theme")
          return sdbus::Variant(sdbus::Variant(std::string("Breeze-Dark")));
        if (key == "button-layout") return sdbus::Variant(sdbus::Variant(std::string("")));
        throw sdbus::Error("org.freedesktop.portal.Error.NotFound", "no such key");
      });
  portal->finishRegistration();
  connection->enterEventLoopAsync();

  EXPECT_EQ(portal_setting("org.gnome.desktop.interface", "gtk-theme"), "Breeze-Dark");
  const CaptionStyle style = compute();
  EXPECT_EQ(style.button_size, 18);
  // An empty answer counts as none: the default layout.
  EXPECT_EQ(style.right_buttons, (std::vector<B>{B::Minimize, B::Maximize, B::Close}));
  // The portal has no icon theme; the settings file has one, gsettings is never asked.
  EXPECT_EQ(desktop_setting("gtk-icon-theme-name", "org.gnome.desktop.interface", "icon-theme"), "FromFile");
  EXPECT_TRUE(gsettings.calls().empty());
  connection->leaveEventLoop();
}

}  // namespace
}  // namespace quarn_zeph::system_caption
