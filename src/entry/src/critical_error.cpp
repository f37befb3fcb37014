#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>

#include "quarn_zeph/analytics.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/entry.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/previous_run.hpp"
#include "quarn_zeph/shutdown.hpp"

namespace quarn_zeph::main {

void report_critical_error(std::string_view error_text) {
  static constexpr std::array<std::string_view, 6> kNetworkCodes = {
      "ERR_INTERNET_DISCONNECTED", "ERR_CONNECTION_CLOSED", "ERR_TIMED_OUT",
      "ERR_ABORTED",               "ERR_CONNECTION_RESET",  "ERR_CONTENT_LENGTH_MISMATCH"};
  for (std::string_view code : kNetworkCodes) {
    if (error_text.find(code) != std::string_view::npos) return;
  }
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  // The dialog that asks the user to report, restart or quit comes with the
  // window; without a dialog program the answer is to quit.
  logging::run_guarded([] { analytics::send_app_quitted("error"); });
  logging::run_guarded([] { crash_reporting::end_session_crashed(); });
  crash_reporting_previous_run::disarm_marker();
  shutdown::emergency_store_release();
  std::fflush(nullptr);
  ::_exit(255);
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
