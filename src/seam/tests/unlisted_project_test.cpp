#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/message_box.hpp"
#include "quarn_zeph/seam.hpp"

namespace fs = std::filesystem;

namespace {

// Dialog programs on PATH that write their arguments (one a line) and end
// with the exit code the case gives; only the programs a case makes exist.
class UnlistedProject : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    ::setenv("PATH", (temp / "bin").c_str(), 1);
    quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  }
  void fake(const std::string& program, int exit_code) {
    const fs::path path = temp / "bin" / program;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                        << (temp / (program + ".args")).string() << "\"\nexit " << exit_code << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  std::string arguments_of(const std::string& program) const {
    return foundation_testing::read_file(temp / (program + ".args"));
  }
};

TEST_F(UnlistedProject, OpenOnlyWhenTheUserChoosesOpen) {
  fake("zenity", 0);
  EXPECT_TRUE(quarn_zeph::seam::confirm_open_unlisted_project("/home/user/games/kart"));
  const std::string arguments = arguments_of("zenity");
  EXPECT_NE(arguments.find("--title=Open “kart”\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("\n/home/user/games/kart\n"), std::string::npos) << arguments;
  // Open first, Cancel second and the default.
  EXPECT_NE(arguments.find("--ok-label=Open\n--cancel-label=Cancel\n--default-cancel\n"), std::string::npos)
      << arguments;

  fake("zenity", 1);  // Cancel or the window closed
  EXPECT_FALSE(quarn_zeph::seam::confirm_open_unlisted_project("/home/user/games/kart"));
}

TEST_F(UnlistedProject, KdialogAnswersWithoutZenity) {
  fake("kdialog", 0);
  EXPECT_TRUE(quarn_zeph::seam::confirm_open_unlisted_project("/srv/kart"));
  fake("kdialog", 1);
  EXPECT_FALSE(quarn_zeph::seam::confirm_open_unlisted_project("/srv/kart"));
}

TEST_F(UnlistedProject, TitleIsThePathWhenItEndsInRootOrDots) {
  fake("zenity", 1);
  for (const std::string path : {"/", "/home/user/..", "/home/user/."}) {
    EXPECT_FALSE(quarn_zeph::seam::confirm_open_unlisted_project(path));
    EXPECT_NE(arguments_of("zenity").find("--title=Open “" + path + "”\n"), std::string::npos) << arguments_of("zenity");
  }
}

TEST_F(UnlistedProject, BidirectionalControlsShowAsReplacementCharacters) {
  fake("zenity", 1);
  // "kart" followed by a right-to-left override and "gpj.exe".
  const std::string path = "/games/kart\u202Egpj.exe";
  EXPECT_FALSE(quarn_zeph::seam::confirm_open_unlisted_project(path));
  const std::string arguments = arguments_of("zenity");
  EXPECT_NE(arguments.find("--title=Open “kart\uFFFDgpj.exe”\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("\n/games/kart\uFFFDgpj.exe\n"), std::string::npos) << arguments;
  EXPECT_EQ(arguments.find("\u202E"), std::string::npos) << arguments;
}

TEST_F(UnlistedProject, NoDialogProgramRefuses) {
  EXPECT_FALSE(quarn_zeph::seam::confirm_open_unlisted_project("/home/user/games/kart"));
}

TEST(DialogTextCleaner, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name", "plain name"},
      {"tab\there", "tab\uFFFDhere"},
      {"line\nfeed", "line\uFFFDfeed"},
      {"del\x7F", "del\uFFFD"},
      {"c1\u0085", "c1\uFFFD"},
      {"\u200E\u200F\u2028\u202A\u202E", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u2066\u2069\u061C", "\uFFFD\uFFFD\uFFFD"},
      {"\u2065\u202F\u200D", "\u2065\u202F\u200D"},
      {"héllo 日本", "héllo 日本"},
  };
  for (const auto& [text, cleaned] : cases) EXPECT_EQ(quarn_zeph::main::clean_dialog_text(text), cleaned) << text;
}

}  // namespace
