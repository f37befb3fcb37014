#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/windowless_open.hpp"

namespace quarn_zeph::windowless_open {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A zenity of the test's own that records what it was asked to show (one
// argument a line) and answers with the exit code the case gives.
class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    ::setenv("PATH", (temp / "bin").c_str(), 1);
    receiver = dispatch::take_app_message_receiver();
    ASSERT_TRUE(receiver.has_value());
  }
  void fake_zenity(int exit_code) {
    const fs::path path = temp / "bin" / "zenity";
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                        << (temp / "zenity.args").string() << "\"\nexit " << exit_code << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  std::string shown() const {
    return fs::exists(temp / "zenity.args") ? foundation_testing::read_file(temp / "zenity.args") : "";
  }
  std::optional<dispatch::AppMessage> posted() {
    auto [state, message] = receiver->try_recv();
    return message;
  }
  foundation_testing::TempDir temp;
  std::optional<dispatch::AppMessageReceiver> receiver;
};

TEST_F(Feedback, LaunchErrorAnsweredWithReportABugPostsTheRequest) {
  fake_zenity(0);
  run_feedback_dialog(FeedbackKind::LaunchError);
  EXPECT_EQ(shown(),
            "--question\n--ok-label=Report a bug\n--cancel-label=Continue\n--no-markup\n"
            "--title=common:ERROR_LAUNCHING_EDITOR\n"
            "--text=common:ERROR_LAUNCHING_EDITOR_MESSAGE \nYou can report a bug using our bug reporter tool.\n");
  EXPECT_EQ(posted(), dispatch::AppMessage{dispatch::AppMessage::Kind::ReportABug});
}

TEST_F(Feedback, LaunchErrorClosedWithContinuePostsNothing) {
  fake_zenity(1);
  run_feedback_dialog(FeedbackKind::LaunchError);
  EXPECT_FALSE(shown().empty());
  EXPECT_EQ(posted(), std::nullopt);
}

TEST_F(Feedback, BrowserErrorHasOneButtonAndNeverPosts) {
  fake_zenity(0);
  run_feedback_dialog(FeedbackKind::BrowserError);
  EXPECT_EQ(shown(), "--error\n--ok-label=Got it\n--no-markup\n--title=common:VORNA_QUARN\n"
                     "--text=common:SET_DEFAULT_BROWSER_ERROR\n");
  EXPECT_EQ(posted(), std::nullopt);
}

TEST_F(Feedback, NoDialogProgramLosesTheFeedbackQuietly) {
  run_feedback_dialog(FeedbackKind::LaunchError);
  EXPECT_EQ(posted(), std::nullopt);
}

TEST_F(Feedback, OnlyEditorLaunchFailuresShowTheDialog) {
  fake_zenity(1);
  on_open_failure(quarn_launch::Failure::plain("something else"));
  deliver_outcome(Nothing{});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(shown(), "");

  on_open_failure(quarn_launch::Failure::of(
      quarn_launch::LaunchError{.kind = quarn_launch::LaunchError::Kind::EditorSpawnFailed, .exec = "/e"}));
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (shown().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(100ms);  // the rest of the lines
  EXPECT_NE(shown().find("--title=common:ERROR_LAUNCHING_EDITOR"), std::string::npos);
}

TEST_F(Feedback, MessagesGoToTheMainThread) {
  deliver_outcome(dispatch::AppMessage{dispatch::AppMessage::Kind::ReportABug});
  EXPECT_EQ(posted(), dispatch::AppMessage{dispatch::AppMessage::Kind::ReportABug});
}

}  // namespace
}  // namespace quarn_zeph::windowless_open
