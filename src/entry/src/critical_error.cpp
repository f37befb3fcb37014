#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "foundation/unicode_space.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_zeph/analytics.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/entry.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/message_box.hpp"
#include "quarn_zeph/previous_run.hpp"
#include "quarn_zeph/shutdown.hpp"

namespace quarn_zeph::main {
namespace {

// Failures that are only a dropped network connection are not critical.
constexpr std::array<std::string_view, 6> kNetworkCodes = {
    "ERR_INTERNET_DISCONNECTED", "ERR_CONNECTION_CLOSED", "ERR_TIMED_OUT",
    "ERR_ABORTED",               "ERR_CONNECTION_RESET",  "ERR_CONTENT_LENGTH_MISMATCH"};

}  // namespace

void send_error_quit_event() { analytics::send_app_quitted("error"); }

void flush_error_tracking() {
  // No client binds yet (see crash_reporting): there is nothing to flush.
  if (!crash_reporting::client_bound()) return;
}

CriticalErrorChoice ask_after_critical_error() {
  const std::string title = quarn_i18n::translate("common:CRITICAL_ERROR");
  const std::string body =
      quarn_i18n::translate("common:CRITICAL_ERROR_MESSAGE") + " \n" + quarn_i18n::translate("common:REPORT_A_BUG_MESSAGE");
  const std::string report = quarn_i18n::translate("tray:TROUBLESHOOTING_REPORT_A_BUG");
  const std::string restart = quarn_i18n::translate("tray:RESTART_THE_QUARN");
  const std::string quit = quarn_i18n::translate("tray:QUIT_QUARN");

  if (const DialogRun run = run_dialog("zenity", {"--question", "--title=" + title, "--text=" + body,
                                                  "--ok-label=" + report, "--extra-button=" + restart,
                                                  "--cancel-label=" + quit});
      run.started) {
    if (run.exit_code == 0) return CriticalErrorChoice::ReportBug;
    return foundation::trim_unicode_space(run.standard_output) == restart ? CriticalErrorChoice::Restart
                                                                         : CriticalErrorChoice::Quit;
  }
  if (const DialogRun run = run_dialog("kdialog", {"--title", title, "--yes-label", report, "--no-label", restart,
                                                   "--cancel-label", quit, "--yesnocancel", body});
      run.started) {
    if (run.exit_code == 0) return CriticalErrorChoice::ReportBug;
    return run.exit_code == 1 ? CriticalErrorChoice::Restart : CriticalErrorChoice::Quit;
  }
  if (const DialogRun run = run_dialog("xmessage", {"-center", "-buttons",
                                                    report + ":101," + restart + ":102," + quit + ":103", "-default",
                                                    report, body});
      run.started) {
    if (run.exit_code == 101) return CriticalErrorChoice::ReportBug;
    return run.exit_code == 102 ? CriticalErrorChoice::Restart : CriticalErrorChoice::Quit;
  }
  return CriticalErrorChoice::NoDialog;
}

void relaunch_after_critical_error(CriticalErrorChoice choice) {
  if (choice != CriticalErrorChoice::ReportBug && choice != CriticalErrorChoice::Restart) return;
  const auto program = quarn_proc::current_exe();
  if (!program) return;
  const Args& arguments = process_args();
  const Args again = choice == CriticalErrorChoice::ReportBug
                         ? Args{"bug-report"}
                         : Args(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  // The shell keeps the arguments out of its script and starts the program
  // only once this process has ended; its failure changes nothing here.
  (void)shutdown::exec_shell(*program, again);
}

void end_after_critical_error(CriticalErrorChoice choice) {
  logging::run_guarded([] { send_error_quit_event(); });
  logging::run_guarded([] { crash_reporting::end_session_crashed(); });
  flush_error_tracking();
  crash_reporting_previous_run::disarm_marker();
  shutdown::emergency_store_release();
  relaunch_after_critical_error(choice);
  std::fflush(nullptr);
  ::_exit(255);
}

void report_critical_error(std::string_view error_text) {
  for (std::string_view code : kNetworkCodes) {
    if (error_text.find(code) != std::string_view::npos) return;
  }
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  CriticalErrorChoice choice = ask_after_critical_error();
  if (choice == CriticalErrorChoice::NoDialog) choice = CriticalErrorChoice::Quit;
  end_after_critical_error(choice);
}

bool first_report_of_record(std::string_view report_key) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> seen;
  std::lock_guard lock(mutex);
  return seen.emplace(report_key).second;
}

void register_quit_sender(zeph_scheduler::channel::Sender<QuitMessage> sender) {
  shutdown::set_quit_handle([sender = std::move(sender)] { sender.send(QuitMessage{}); });
}

}  // namespace quarn_zeph::main
