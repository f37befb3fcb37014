#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "quarn_zeph/argv_gate.hpp"

namespace quarn_zeph::doctor {

// Prints the health report and returns the process exit status.
int run_doctor(const DoctorFlags& flags);

// Continue when the launch arguments ask for no doctor run; otherwise runs
// the report (termination signals unblocked for its duration) and exits with
// its status.
main::GateResult run_doctor_if_requested(const Args& launch_arguments);

// Writes the proxy diagnosis report, opens it and gives its path. Not built
// yet: answers "the proxy diagnosis is not available yet".
[[nodiscard]] std::expected<std::filesystem::path, std::string> gather_system_facts();

}  // namespace quarn_zeph::doctor
