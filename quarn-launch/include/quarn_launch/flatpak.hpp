#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_proc/flatpak.hpp"
#include "quarn_proc/probe.hpp"

// Starting an editor while this program runs inside a Flatpak: on the host
// through `flatpak-spawn --host` when the host can load the editor, else in a
// new sandbox through the wrapper the Flatpak ships.
namespace quarn_launch {

enum class EditorRuntime : std::uint8_t { Host, Sandbox };

inline constexpr const char* kSandboxedEditorWrapper = "/app/libexec/vornaquarn/sandboxed-editor";

// The arguments for `flatpak-spawn` (without the program name) and the
// environment block the child reads from descriptor 3 ("NAME=value\0" per
// change with a value; empty when none has one).
struct FlatpakSpawnPlan {
  std::vector<std::string> arguments;
  std::string environment_block;
  bool operator==(const FlatpakSpawnPlan&) const = default;
};

// None outside a Flatpak (the editor then starts directly); otherwise the
// plan for the editor's runtime (`editor_runtime`).
[[nodiscard]] std::optional<FlatpakSpawnPlan> flatpak_spawn_plan(const std::string& editor_path,
                                                                 const std::vector<std::string>& arguments,
                                                                 const std::optional<std::string>& working_directory,
                                                                 const std::vector<quarn_proc::EnvChange>& changes);

// The plan for a known runtime.
[[nodiscard]] FlatpakSpawnPlan build_flatpak_spawn_plan(EditorRuntime runtime, const std::string& editor_path,
                                                        const std::vector<std::string>& arguments,
                                                        const std::optional<std::string>& working_directory,
                                                        const std::vector<quarn_proc::EnvChange>& changes);

// Where the editor runs: VORNA_QUARN_FLATPAK_EDITOR_RUNTIME ("host" or
// "sandbox", blanks around ignored) decides without a probe; otherwise the
// answer remembered for this path, or a probe with `ldd` on the host that
// must end by `deadline` (any failure means Sandbox, remembered too).
[[nodiscard]] EditorRuntime editor_runtime(const std::string& editor_path);
[[nodiscard]] EditorRuntime editor_runtime(const std::string& editor_path, quarn_proc::Deadline deadline);

}  // namespace quarn_launch
