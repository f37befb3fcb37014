#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "quarn_crash_reporting/native_crash.hpp"
#include "quarn_installs/exit.hpp"
#include "quarn_keyring/kernel.hpp"
#include "quarn_proc/appimage_reexec.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/privacy.hpp"
#include "quarn_update/texts.hpp"
#include "quarn_zeph/analytics.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/doctor.hpp"
#include "quarn_zeph/environment.hpp"
#include "quarn_zeph/entry.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/main_thread.hpp"
#include "quarn_zeph/network_providers.hpp"
#include "quarn_zeph/previous_run.hpp"
#include "quarn_zeph/process_log.hpp"
#include "quarn_zeph/update_endpoint.hpp"
#include "quarn_zeph/run_options.hpp"
#include "quarn_zeph/seam.hpp"
#include "quarn_zeph/shutdown.hpp"
#include "quarn_zeph/single_instance.hpp"
#include "windowless_run.hpp"

namespace quarn_zeph::main {
namespace {

namespace previous_run = crash_reporting_previous_run;

void block_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Creates the configuration directory (and its parents) readable by the user
// only, and takes group and other bits off one that exists. Every error is
// dropped: start-up goes on without it.
void prepare_config_dir() {
  auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  std::filesystem::path partial;
  for (const auto& part : *directory) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
  struct stat info {};
  if (::stat(directory->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  if ((info.st_mode & 077) != 0) ::chmod(directory->c_str(), info.st_mode & 07700);
}

void end_error_tracking(std::shared_ptr<crash_reporting::ClientGuard>& guard) { guard.reset(); }

}  // namespace

void register_providers() {
  shutdown::install({.release_install_lock = &quarn_installs::release_install_lock_on_exit});
  // The components' slots, in their fixed order. The cloud configuration,
  // projects, git and Perforce, template signing, editors, VVCS and editor-IPC
  // rows join with the providers their own work brings.
  seam::install_auth_seam();
  seam::install_installs_seam();
  seam::install_launch_seam();
  seam::install_editors_seam();
}

int main(int argc, char** argv) {
  // The log's start record reads these from its very first line on.
  logging::install({.distribution_kind = &quarn_update::distribution_kind_text, .program = &quarn_update::program_text});
  const auto& reexec = quarn_proc::appimage_reexec::reexec_if_on_fuse();
  const Args arguments(argv, argv + argc);
  if (arguments.size() >= 2 && arguments[1] == quarn_keyring::kernel::ring_probe_argument) {
    return quarn_keyring::kernel::run_ring_probe_child(Args(arguments.begin() + 1, arguments.end()));
  }
  quarn_keyring::kernel::enable_ring_probe_child();
  // Before any thread exists, so that every later thread inherits the block
  // and only the signal thread receives them.
  block_termination_signals();
  const Args launch = launch_args_from(arguments);
  // The elevated-install modes write no log record at all. The flag is set
  // before the process component may log (the environment scrub below can):
  // the launch arguments' second element is the process's own.
  const bool elevated_install =
      launch.size() >= 2 &&
      (launch[1] == "--internal-elevated-install-once" || launch[1] == "--internal-elevated-install-service");
  if (elevated_install) logging::set_logging_disabled();
  // The one sink of the log facade: the process component's lines ("proc")
  // reach the log from here on, before the command-line gate.
  logging::LogBridge::install();
  logging::install_verbose_hook({.enabled = &process_log_enabled, .write = &process_log_sink});
  fix_xdg_data_dirs();

  if (const GateResult gate = parse_cli(launch); gate.should_exit()) return *gate.exit_status;
  record_main_thread();
  foundation::log::set_max_level(logging::deps_log_level(std::getenv("QUARN_ZEPH_DEPS_LOG")));
  init_update_endpoint();
  (void)install_network_providers();
  register_providers();
  (void)run_options();

  install_panic_hook();
  logging::set_critical_error_handler(&report_critical_error);
  prepare_config_dir();
  if (const auto config_dir = quarn_store::app_config_dir()) quarn_store::init_settings_store(*config_dir);
  if (const std::string verdict = quarn_proc::appimage_reexec::outcome_log_message(reexec);
      !verdict.empty() && process_log_enabled()) {
    process_log(verdict);
  }

  previous_run::write_marker();
  std::shared_ptr<crash_reporting::ClientGuard> guard = crash_reporting::init();
  crash_reporting::start_native_crash_handler();

  if (const GateResult doctor = doctor::run_doctor_if_requested(launch); doctor.should_exit()) {
    previous_run::disarm_marker();
    return *doctor.exit_status;
  }
  if (const GateResult headless = run_headless_if_requested(launch); headless.should_exit()) {
    previous_run::disarm_marker();
    return *headless.exit_status;
  }

  shutdown::start_signal_thread();
  single_instance::SingleInstanceOutcome instance = single_instance::acquire();
  if (instance.kind == single_instance::SingleInstanceOutcome::Kind::Secondary) {
    previous_run::set_phase(previous_run::RunPhase::handoff);
    analytics::send_app_quitted("duplicate");
    previous_run::disarm_marker();
    end_error_tracking(guard);
    return 0;
  }
  previous_run::set_phase(previous_run::RunPhase::primary);
  crash_reporting::start_session();
  previous_run::check_previous_run();
  quarn_crash_reporting::native_crash::send_pending(&first_report_of_record);

  run_windowless(std::move(instance.forwarded_args));

  if (const int pending = shutdown::take_pending_exit_code(); pending != 0) {
    // The signal path has torn down already and its thread is still alive:
    // end here, without static destructors under its feet.
    std::fflush(nullptr);
    ::_exit(pending);
  }
  end_error_tracking(guard);
  return 0;
}

}  // namespace quarn_zeph::main
