#include "quarn_launch/flatpak.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_launch/seam.hpp"
#include "quarn_proc/command.hpp"

namespace quarn_launch {
namespace {

std::optional<EditorRuntime> runtime_override() {
  const char* value = std::getenv("VORNA_QUARN_FLATPAK_EDITOR_RUNTIME");
  if (value == nullptr || !foundation::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = foundation::trim_unicode_space(value);
  if (trimmed == "host") return EditorRuntime::Host;
  if (trimmed == "sandbox") return EditorRuntime::Sandbox;
  return std::nullopt;
}

struct RuntimeCache {
  std::mutex mutex;
  std::map<std::string, EditorRuntime> by_path;
};

RuntimeCache& runtime_cache() {
  static RuntimeCache& cache = *new RuntimeCache;
  return cache;
}

// A library the host cannot resolve shows as "not found" in ldd's output.
EditorRuntime probe(const std::string& editor_path, quarn_proc::Deadline deadline) {
  quarn_proc::Command command("flatpak-spawn");
  quarn_proc::prepare_child_command(command);
  command.args({"--host", "ldd", "--", editor_path});
  const quarn_proc::ProbeOutcome outcome = quarn_proc::run_with_timeout(command, deadline);
  if (!outcome.finished()) return EditorRuntime::Sandbox;
  const int status = outcome.output.status;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EditorRuntime::Sandbox;
  const std::string text = foundation::lossy_utf8_per_subpart(outcome.output.standard_output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("not found") != std::string_view::npos) return EditorRuntime::Sandbox;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return EditorRuntime::Host;
}

}  // namespace

EditorRuntime editor_runtime(const std::string& editor_path) {
  return editor_runtime(editor_path, quarn_proc::default_deadline());
}

EditorRuntime editor_runtime(const std::string& editor_path, quarn_proc::Deadline deadline) {
  if (const auto fixed = runtime_override()) return *fixed;
  RuntimeCache& cache = runtime_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (const auto hit = cache.by_path.find(editor_path); hit != cache.by_path.end()) return hit->second;
  }
  // Probed without the lock: two launches of one new editor may both probe,
  // and the later answer stays.
  const EditorRuntime runtime = probe(editor_path, deadline);
  log_launch("info", "flatpak: " + foundation::lossy_utf8_per_subpart(editor_path) + " runs " +
                         (runtime == EditorRuntime::Host ? "on the host" : "in a new sandbox (the host cannot load it)"));
  std::lock_guard lock(cache.mutex);
  cache.by_path[editor_path] = runtime;
  return runtime;
}

FlatpakSpawnPlan build_flatpak_spawn_plan(EditorRuntime runtime, const std::string& editor_path,
                                          const std::vector<std::string>& arguments,
                                          const std::optional<std::string>& working_directory,
                                          const std::vector<quarn_proc::EnvChange>& changes) {
  FlatpakSpawnPlan plan;
  if (runtime == EditorRuntime::Host) plan.arguments.emplace_back("--host");
  plan.arguments.emplace_back("--unset-env=NODE_OPTIONS");
  bool any_value = false;
  for (const auto& change : changes) {
    if (!change.value) {
      plan.arguments.push_back("--unset-env=" + change.name);
      continue;
    }
    // Values travel through the descriptor, never in the visible argument list.
    any_value = true;
    plan.environment_block += change.name + "=" + *change.value;
    plan.environment_block.push_back('\0');
  }
  if (any_value) plan.arguments.emplace_back("--env-fd=3");
  if (working_directory) plan.arguments.push_back("--directory=" + *working_directory);
  plan.arguments.emplace_back("--");
  if (runtime == EditorRuntime::Sandbox) plan.arguments.emplace_back(kSandboxedEditorWrapper);
  plan.arguments.push_back(editor_path);
  plan.arguments.insert(plan.arguments.end(), arguments.begin(), arguments.end());
  return plan;
}

std::optional<FlatpakSpawnPlan> flatpak_spawn_plan(const std::string& editor_path,
                                                   const std::vector<std::string>& arguments,
                                                   const std::optional<std::string>& working_directory,
                                                   const std::vector<quarn_proc::EnvChange>& changes) {
  if (!quarn_proc::is_flatpak()) return std::nullopt;
  return build_flatpak_spawn_plan(editor_runtime(editor_path), editor_path, arguments, working_directory, changes);
}

}  // namespace quarn_launch
