#include <system_error>
#include <thread>

#include "quarn_i18n/i18n.hpp"
#include "quarn_proc/thread_name.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/message_box.hpp"
#include "quarn_zeph/windowless_open.hpp"

namespace quarn_zeph::windowless_open {

FeedbackDialog feedback_dialog(FeedbackKind kind) {
  using quarn_i18n::translate;
  if (kind == FeedbackKind::LaunchError) {
    return {translate("common:ERROR_LAUNCHING_EDITOR"),
            translate("common:ERROR_LAUNCHING_EDITOR_MESSAGE") + " \n" + translate("common:REPORT_A_BUG_MESSAGE"),
            {translate("tray:TROUBLESHOOTING_REPORT_A_BUG"), translate("common:CONTINUE")},
            true};
  }
  return {translate("common:VORNA_QUARN"), translate("common:SET_DEFAULT_BROWSER_ERROR"), {translate("common:GOT_IT")},
          true};
}

void run_feedback_dialog(FeedbackKind kind) {
  const FeedbackDialog dialog = feedback_dialog(kind);
  const main::MessageBoxAnswer answer =
      main::show_message_box({.title = dialog.title, .text = dialog.message, .buttons = dialog.buttons, .error = dialog.error});
  if (kind == FeedbackKind::LaunchError && answer.chosen && answer.index == 0)
    (void)dispatch::app_message_sender().send({dispatch::AppMessage::Kind::ReportABug});
}

void show_feedback(FeedbackKind kind) {
  try {
    std::thread([kind] {
      quarn_proc::set_thread_name("quarn-open-feedback");
      run_feedback_dialog(kind);
    }).detach();
  } catch (const std::system_error&) {
    logging::log("warn", "open feedback: could not start the OS box thread");
  }
}

void deliver_outcome(WindowlessOpenOutcome outcome) {
  if (auto* message = std::get_if<dispatch::AppMessage>(&outcome)) {
    (void)dispatch::app_message_sender().send(*message);
  } else if (const auto* kind = std::get_if<FeedbackKind>(&outcome)) {
    show_feedback(*kind);
  }
}

void on_open_failure(const quarn_launch::Failure& failure) {
  if (failure.launch_error() != nullptr) show_feedback(FeedbackKind::LaunchError);
}

}  // namespace quarn_zeph::windowless_open
