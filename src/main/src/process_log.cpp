#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "foundation/log.hpp"
#include "quarn_zeph/logging.hpp"
#include "quarn_zeph/process_log.hpp"
#include "quarn_zeph/run_options.hpp"

namespace quarn_zeph::main {

bool process_log_enabled() { return logging::LogBridge::program_enabled(); }

void process_log_sink(std::string_view source_path, std::string_view message) {
  if (std::getenv("QUARN_ZEPH_LOG") != nullptr || run_options().debug_mode) {
    const std::string line = "[quarn-zeph] " + logging::redact_for_log("info", message) + "\n";
    static std::mutex stderr_lock;
    std::lock_guard lock(stderr_lock);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
  (void)logging::append_log_record(
      "info", foundation::log::module_target(foundation::log::source_root_relative(source_path)), message);
}

}  // namespace quarn_zeph::main
