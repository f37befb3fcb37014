#include "quarn_zeph/logging.hpp"

#include "foundation/log.hpp"
#include "foundation/provider_slot.hpp"

namespace quarn_zeph::logging {

void log(std::string_view level, std::string_view message, std::source_location where) {
  if (logging_disabled()) return;
  (void)append_log_record(level, foundation::log::module_target(foundation::log::Target::of_source(where).name()),
                          message);
}

}  // namespace quarn_zeph::logging

namespace quarn_zeph::logging {
namespace {

foundation::OnceSlot<VerboseHook>& verbose_slot() {
  static foundation::OnceSlot<VerboseHook> slot;
  return slot;
}

}  // namespace

void install_verbose_hook(VerboseHook hook) {
  if (hook.enabled != nullptr && hook.write != nullptr) (void)verbose_slot().fill(hook);
}

void verbose_hook(std::string_view message, std::source_location where) {
  const VerboseHook* hook = verbose_slot().get_or_null();
  if (hook == nullptr || !hook->enabled()) return;
  hook->write(where.file_name(), message);
}

}  // namespace quarn_zeph::logging
