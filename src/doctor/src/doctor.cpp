#include <signal.h>
#include <unistd.h>

#include <string_view>

#include "quarn_zeph/doctor.hpp"

namespace quarn_zeph::doctor {

int run_doctor(const DoctorFlags&) {
  // Never an empty report with status 0: a caller must not read "healthy"
  // into a report that was not made.
  constexpr std::string_view kText = "doctor: the health report is not built yet\n";
  main::write_ignoring_errors(STDERR_FILENO, kText);
  return 1;
}

main::GateResult run_doctor_if_requested(const Args& launch_arguments) {
  const Args range = main::scanned_range(launch_arguments);
  const auto flags = parse_doctor_cli(range, range.size());
  if (!flags) return main::GateResult::proceed();
  sigset_t signals, previous;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &signals, &previous);
  const int status = run_doctor(*flags);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return main::GateResult::exit(status);
}

}  // namespace quarn_zeph::doctor

namespace quarn_zeph::doctor {

std::expected<std::filesystem::path, std::string> gather_system_facts() {
  return std::unexpected(std::string("the proxy diagnosis is not available yet"));
}

}  // namespace quarn_zeph::doctor
