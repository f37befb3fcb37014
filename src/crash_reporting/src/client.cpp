#include "quarn_zeph/crash_reporting.hpp"

#include <mutex>

namespace quarn_zeph::crash_reporting {

std::shared_ptr<ClientGuard> init() { return nullptr; }
void start_session() {}
void end_session() {}
void end_session_crashed() {}
bool client_bound() { return false; }
void start_native_crash_handler() {}

}  // namespace quarn_zeph::crash_reporting

namespace quarn_zeph::crash_reporting {
namespace {

struct Scope {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> tags;
};

Scope& scope() {
  static Scope& instance = *new Scope;
  return instance;
}

}  // namespace

void set_tag(std::string_view key, std::string_view value) {
  Scope& s = scope();
  std::lock_guard lock(s.mutex);
  s.tags.insert_or_assign(std::string(key), std::string(value));
}

std::map<std::string, std::string, std::less<>> scope_tags() {
  Scope& s = scope();
  std::lock_guard lock(s.mutex);
  return s.tags;
}

}  // namespace quarn_zeph::crash_reporting
