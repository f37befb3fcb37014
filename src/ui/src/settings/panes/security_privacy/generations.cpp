#include <map>
#include <mutex>
#include <string>

#include "quarn_zeph/ui/settings/panes/security_privacy.hpp"

namespace quarn_zeph::ui::settings::panes::security_privacy {
namespace {

struct Generations {
  std::mutex mutex;
  std::map<std::string, std::uint64_t, std::less<>> numbers;
};

Generations& generations() {
  static Generations table;
  return table;
}

}  // namespace

std::uint64_t next_privacy_generation(std::string_view user_id) {
  Generations& table = generations();
  std::lock_guard lock(table.mutex);
  auto found = table.numbers.find(user_id);
  if (found == table.numbers.end()) found = table.numbers.emplace(std::string(user_id), 0).first;
  return ++found->second;
}

bool privacy_generation_is_current(std::string_view user_id, std::uint64_t generation) {
  Generations& table = generations();
  std::lock_guard lock(table.mutex);
  const auto found = table.numbers.find(user_id);
  return found != table.numbers.end() && found->second == generation;
}

}  // namespace quarn_zeph::ui::settings::panes::security_privacy
