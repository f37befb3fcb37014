#include "quarn_editors/seam.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

TEST(EditorsSeamDeathTest, AnEmptySlotStopsTheProgramNamingItsSetter) {
  struct Case {
    const char* setter;
    void (*read)();
  };
  const Case cases[] = {
      {"quarn_editors::seam::set_run_elevated_provider", [] { (void)seam::run_elevated({"/bin/true"}); }},
      {"quarn_editors::seam::set_is_shell_safe_provider", [] { (void)seam::is_shell_safe("/a"); }},
      {"quarn_editors::seam::set_version_desktop_entry_provider",
       [] { seam::version_desktop_entry({VersionDesktopEntryRequest::Ensure{"/a/Editor/Vorna", "1"}}); }},
      {"quarn_editors::seam::set_remove_editor_desktop_entry_provider", [] { seam::remove_editor_desktop_entry(); }},
      {"quarn_editors::seam::set_track_provider", [] { seam::track("editor located", quarn_store::Json::object()); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(c.read(), std::string("^") + c.setter + " must be installed at startup\n") << c.setter;
  }
}

TEST(EditorsSeam, TheFirstProviderStays) {
  seam::install({.is_shell_safe = [](std::string_view) { return true; }});
  seam::install({.is_shell_safe = [](std::string_view) { return false; }});
  EXPECT_TRUE(seam::is_shell_safe("/a"));
}

}  // namespace
}  // namespace quarn_editors
