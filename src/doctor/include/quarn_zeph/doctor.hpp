#pragma once

#include "quarn_zeph/argv_gate.hpp"

namespace quarn_zeph::doctor {

// Prints the health report and returns the process exit status.
int run_doctor(const DoctorFlags& flags);

// Continue when the launch arguments ask for no doctor run; otherwise runs
// the report (termination signals unblocked for its duration) and exits with
// its status.
main::GateResult run_doctor_if_requested(const Args& launch_arguments);

}  // namespace quarn_zeph::doctor
