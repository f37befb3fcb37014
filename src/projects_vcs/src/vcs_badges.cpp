#include <sys/wait.h>

#include <chrono>
#include <mutex>

#include "foundation/unicode_space.hpp"
#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"
#include "quarn_store/small_file.hpp"
#include "quarn_vvcs/selector.hpp"
#include "quarn_zeph/projects_vcs.hpp"

namespace quarn_zeph::projects_vcs {
namespace {

using namespace std::chrono_literals;

// Whether git could run is asked once per this long, not once per project.
constexpr auto kGitRunsReuse = 10s;

quarn_proc::Command git_command(std::vector<std::string> arguments) {
  quarn_proc::Command command("git");
  quarn_proc::prepare_child_command(command);
  quarn_proc::clear_git_environment(command);
  command.pre_exec(quarn_proc::start_new_session);
  command.args(arguments);
  return command;
}

std::optional<int> exit_code(const quarn_proc::ProbeOutcome& outcome) {
  if (!outcome.finished() || !WIFEXITED(outcome.output.status)) return std::nullopt;
  return WEXITSTATUS(outcome.output.status);
}

bool git_runs() {
  static std::mutex mutex;
  static std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> answer;
  {
    std::lock_guard lock(mutex);
    if (answer && std::chrono::steady_clock::now() - answer->first < kGitRunsReuse) return answer->second;
  }
  // Asked outside the lock: two lookups at once may both ask, which costs a
  // second short run and nothing else.
  const bool runs = exit_code(quarn_proc::run_with_timeout(git_command({"--version"}), quarn_proc::default_deadline())) == 0;
  std::lock_guard lock(mutex);
  answer = std::pair{std::chrono::steady_clock::now(), runs};
  return runs;
}

BranchLookup git_branch(const std::filesystem::path& folder) {
  // -q: a detached head answers 1 without a message; outside a repository
  // (or in a folder that is gone) git answers 128.
  const quarn_proc::ProbeOutcome outcome = quarn_proc::run_with_timeout(
      git_command({"-C", folder.string(), "symbolic-ref", "--short", "-q", "HEAD"}), quarn_proc::default_deadline());
  if (outcome.kind == quarn_proc::ProbeOutcome::Kind::Failed || outcome.timed_out()) return Unavailable{};
  const std::optional<int> code = exit_code(outcome);
  if (code == 0) {
    const std::string_view name = foundation::trim_unicode_space(outcome.output.standard_output);
    if (name.empty()) return NoBranch{};
    return Branch{std::string(name)};
  }
  if (code == 1) return NoBranch{};
  return git_runs() ? BranchLookup(NoBranch{}) : BranchLookup(Unavailable{});
}

BranchLookup vvcs_branch(const std::filesystem::path& folder) {
  const auto text = quarn_store::read_small_text_file(folder / ".morvel" / "morvel.selector");
  if (!text) return NoBranch{};
  const auto selector = quarn_vvcs::service::parse_selector_file(*text);
  if (!selector || !selector->branch || selector->branch->empty()) return NoBranch{};
  return Branch{*selector->branch};
}

}  // namespace

BranchLookup refresh_vcs_badges(const std::filesystem::path& folder, const std::optional<std::string>& vcs_provider) {
  if (vcs_provider == "perforce") return Unavailable{};
  if (vcs_provider == "vorna-version-control") return vvcs_branch(folder);
  return git_branch(folder);
}

}  // namespace quarn_zeph::projects_vcs
