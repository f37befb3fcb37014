#include "quarn_launch/errors.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/log.hpp"

namespace quarn_launch {
namespace {

using Kind = LaunchError::Kind;

TEST(LaunchErrors, OnlySixKindsHaveACodeAndAnOpenText) {
  struct Case {
    LaunchError error;
    std::optional<std::string> code;
    std::string message;
  } cases[] = {
      {{.kind = Kind::ProjectPathMissing, .path = "/p"}, "project-path-missing", "project:ERROR_PROJECT_PATH_NOT_FOUND"},
      {{.kind = Kind::ProjectAlreadyOpen}, "project-already-open", "project:ERROR_PROJECT_ALREADY_OPEN"},
      {{.kind = Kind::ProjectPathProtected}, "project-path-protected",
       "project:ERROR_PROJECT_PATH_IN_PROTECTED_LOCATION"},
      {{.kind = Kind::ProjectFolderUnreadable}, "project-folder-unreadable",
       "project:ERROR_PROJECT_INSUFFICIENT_PERMISSIONS"},
      {{.kind = Kind::ProjectPathInvalid, .path = "p"}, "project-path-invalid", "project:ERROR_INVALID_PROJECT_PATH"},
      {{.kind = Kind::EditorInstallDamaged, .version = "2023.1.0f1"}, "editor-install-damaged",
       "project:ERROR_EDITOR_INSTALL_DAMAGED"},
      {{.kind = Kind::EditorInstallDamaged, .version = "2023.1.0f1", .located = true}, "editor-install-damaged",
       "project:ERROR_EDITOR_INSTALL_DAMAGED_LOCATED"},
      {{.kind = Kind::RevealTargetMissing}, std::nullopt, "the path to reveal does not exist"},
      {{.kind = Kind::ConnectedEditorRefusedOpen}, std::nullopt, "no connected editor accepted the project open"},
      {{.kind = Kind::EditorFilesMissing, .exec = "/e/Vorna"}, std::nullopt, "editor executable not found at /e/Vorna"},
      {{.kind = Kind::CreatePathExists}, std::nullopt, "the project folder already exists"},
      {{.kind = Kind::CreateLocationNotWritable}, std::nullopt, "the project location is not writable"},
      {{.kind = Kind::CreateWithheldByAgentPreview}, std::nullopt, "davad-ozadova held the create back"},
      {{.kind = Kind::EditorSpawnFailed, .exec = "/e/Vorna", .source = std::error_code(ENOENT, std::system_category())},
       std::nullopt, "failed to launch /e/Vorna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug());
    const Failure failure = Failure::of(c.error).with_context("opening the project");
    EXPECT_EQ(LaunchError::code(failure), c.code);
    EXPECT_EQ(open_error_text(failure).has_value(), c.code.has_value());
    // The bundles carry no English text for these keys yet, so the key shows.
    EXPECT_TRUE(c.error.message().starts_with(c.message)) << c.error.message();
    EXPECT_EQ(failure.text(), "opening the project");
  }
  const Failure plain = Failure::plain("failed to open file", std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(LaunchError::code(plain), std::nullopt);
  EXPECT_EQ(open_error_text(plain), std::nullopt);
  EXPECT_EQ(plain.alternate(), "failed to open file: Permission denied (os error 13)");
}

TEST(LaunchErrors, ASpawnFailureExposesItsOsErrorAsTheCause) {
  const Failure failure = Failure::of(
      {.kind = Kind::EditorSpawnFailed, .exec = "/e/Vorna", .source = std::error_code(ENOENT, std::system_category())});
  EXPECT_EQ(failure.text(), "failed to launch /e/Vorna");
  EXPECT_EQ(failure.alternate(), "failed to launch /e/Vorna: No such file or directory (os error 2)");
  EXPECT_EQ(failure.launch_error()->debug(),
            "EditorSpawnFailed { exec: \"/e/Vorna\", source: No such file or directory (os error 2) }");
}

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;
void capture(const foundation::log::Record& record) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.push_back(std::string(record.target) + "|" + std::string(record.message));
}

TEST(LaunchErrors, RefusedLaunchesLogTheCodeElseTheRedactedChain) {
  foundation::log::set_sink(&capture);
  foundation::log::set_max_level(foundation::log::Level::Info);
  ::setenv("HOME", "/home/someone", 1);
  log_refused_launch(Failure::of({.kind = Kind::ProjectAlreadyOpen}), "tray");
  log_refused_launch(Failure::of({.kind = Kind::EditorSpawnFailed,
                                  .exec = "/home/someone/Editor/Vorna",
                                  .source = std::error_code(EACCES, std::system_category())}),
                     "tray");
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_TRUE(g_lines[0].ends_with("|open_known_project: refused a tray launch: project-already-open")) << g_lines[0];
  EXPECT_TRUE(g_lines[0].starts_with("quarn-launch/tests/errors_test.cpp|")) << g_lines[0];
  EXPECT_TRUE(g_lines[1].find("refused a tray launch: failed to launch ") != std::string::npos) << g_lines[1];
  EXPECT_EQ(g_lines[1].find("/home/someone"), std::string::npos) << g_lines[1];
  EXPECT_TRUE(g_lines[1].ends_with("Permission denied (os error 13)")) << g_lines[1];
}

}  // namespace
}  // namespace quarn_launch
