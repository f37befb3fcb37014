#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

#include "quarn_store/config_dir.hpp"
#include "quarn_zeph/apm.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/startup_incomplete.hpp"
#include "quarn_zeph/startup_steps.hpp"

namespace quarn_zeph::startup_incomplete {
namespace {

std::atomic<bool>& flag() {
  static std::atomic<bool> incomplete{false};
  return incomplete;
}

}  // namespace

bool is_incomplete() { return flag().load(); }

void init_language_step(std::string_view span_name, std::string_view span_operation) {
  auto span = apm::start_span(span_name, span_operation);
  const Args arguments = launch_args();
  std::optional<std::filesystem::path> config_dir;
  if (auto resolved = quarn_store::app_config_dir()) {
    config_dir = std::move(*resolved);
  } else {
    logging::verbose_hook("startup incomplete [store]: the session is degraded; the banner is raised");
    flag().store(true);
  }
  main::init_text_language(arguments, config_dir);
  if (span) span->finish(std::chrono::system_clock::now());
}

}  // namespace quarn_zeph::startup_incomplete
