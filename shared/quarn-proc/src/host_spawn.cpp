#include "quarn_proc/host_spawn.hpp"

#include <unistd.h>

namespace quarn_proc {

HostSpawnPlan host_spawn_plan(const std::string& program, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& working_folder,
                              const std::vector<EnvChange>& changes) {
  HostSpawnPlan plan;
  plan.arguments.push_back("--host");
  if (working_folder) plan.arguments.push_back("--directory=" + *working_folder);
  for (const EnvChange& change : changes) {
    if (change.value) {
      // Values travel through the descriptor, not the visible argument list.
      plan.env_payload += change.name + "=" + *change.value;
      plan.env_payload.push_back('\0');
    } else {
      plan.arguments.push_back("--unset-env=" + change.name);
    }
  }
  if (!plan.env_payload.empty()) plan.arguments.push_back("--env-fd=3");
  plan.arguments.push_back(program);
  plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
  return plan;
}

std::optional<HostSpawnPlan> flatpak_host_spawn_plan(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     const std::optional<std::string>& working_folder,
                                                     const std::vector<EnvChange>& changes) {
  if (::access("/.flatpak-info", F_OK) != 0) return std::nullopt;
  return host_spawn_plan(program, arguments, working_folder, changes);
}

}  // namespace quarn_proc
