#pragma once

#include <optional>
#include <string>
#include <vector>

// Starting a program on the host when this program runs inside a Flatpak
// sandbox, and the environment changes that such a start carries.
namespace quarn_proc {

// One change to a child's environment: set `name` to `value`, or remove it.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;  // none: remove the variable

  bool operator==(const EnvChange&) const = default;
};

struct HostSpawnPlan {
  std::vector<std::string> arguments;  // for flatpak-spawn
  std::string env_payload;             // "NAME=value\0" entries read from descriptor 3
};

// None outside a Flatpak sandbox; else the plan that starts `program` with
// `arguments` on the host.
std::optional<HostSpawnPlan> flatpak_host_spawn_plan(const std::string& program,
                                                     const std::vector<std::string>& arguments,
                                                     const std::optional<std::string>& working_folder,
                                                     const std::vector<EnvChange>& changes);

// The plan itself, whatever the sandbox.
HostSpawnPlan host_spawn_plan(const std::string& program, const std::vector<std::string>& arguments,
                              const std::optional<std::string>& working_folder,
                              const std::vector<EnvChange>& changes);

}  // namespace quarn_proc
