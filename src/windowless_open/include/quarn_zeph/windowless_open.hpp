#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quarn_launch/errors.hpp"
#include "quarn_zeph/dispatch.hpp"

// A project opened without the main window (from the tray, or a forwarded
// launch) has no window to tell its outcome in: the outcome goes to the main
// thread as a message, or to the user in a small dialog of the desktop.
namespace quarn_zeph::windowless_open {

enum class FeedbackKind : std::uint8_t {
  LaunchError = 2,   // the editor could not be started
  BrowserError = 3,  // a web link could not be opened
};

struct Nothing {
  bool operator==(const Nothing&) const = default;
};
using WindowlessOpenOutcome = std::variant<dispatch::AppMessage, Nothing, FeedbackKind>;

// What the dialog shows; the first button confirms.
struct FeedbackDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  bool error = false;
  bool operator==(const FeedbackDialog&) const = default;
};

// The dialog of a kind, its texts in the current language.
[[nodiscard]] FeedbackDialog feedback_dialog(FeedbackKind kind);

// Nothing does nothing; a message goes to the main thread (dropped when
// nobody receives any more); feedback shows its dialog.
void deliver_outcome(WindowlessOpenOutcome outcome);
// The editor could not be started: the LaunchError dialog. Other failures
// show nothing here.
void on_open_failure(const quarn_launch::Failure& failure);
// Shows the dialog on the thread "quarn-open-feedback".
void show_feedback(FeedbackKind kind);
// Shows the dialog and waits for the answer: the report-a-bug button of a
// LaunchError dialog asks the main thread for the bug report.
void run_feedback_dialog(FeedbackKind kind);

}  // namespace quarn_zeph::windowless_open
