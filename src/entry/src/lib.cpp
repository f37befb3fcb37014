#include <signal.h>

#include "quarn_keyring/kernel.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/doctor.hpp"
#include "quarn_zeph/entry.hpp"

namespace quarn_zeph::main {
namespace {

void block_termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const Args arguments(argv, argv + argc);
  if (arguments.size() >= 2 && arguments[1] == "--internal-keyutils-ring-probe") {
    return quarn_keyring::kernel::run_ring_probe_child(Args(arguments.begin() + 1, arguments.end()));
  }
  // Before any thread exists, so that every later thread inherits the block
  // and only the signal thread receives them.
  block_termination_signals();

  const Args launch = launch_args_from(arguments);
  if (const GateResult gate = parse_cli(launch); gate.should_exit()) return *gate.exit_status;

  if (const GateResult doctor = doctor::run_doctor_if_requested(launch); doctor.should_exit()) {
    return *doctor.exit_status;
  }
  if (const GateResult headless = run_headless_if_requested(launch); headless.should_exit()) {
    return *headless.exit_status;
  }
  return 0;
}

}  // namespace quarn_zeph::main
