#include "quarn_proc/flatpak.hpp"

#include <sys/stat.h>

#include <mutex>

namespace quarn_proc {
namespace {

struct InfoPath {
  std::once_flag once;
  std::filesystem::path path = "/.flatpak-info";
};

InfoPath& info_path() {
  static InfoPath cell;
  return cell;
}

}  // namespace

void set_flatpak_info_path(std::filesystem::path path) {
  InfoPath& cell = info_path();
  std::call_once(cell.once, [&] { cell.path = std::move(path); });
}

std::filesystem::path flatpak_info_path() {
  InfoPath& cell = info_path();
  // Reading fixes the default, so a later setting cannot change the answer
  // under callers that already asked.
  std::call_once(cell.once, [] {});
  return cell.path;
}

bool is_flatpak() {
  struct stat status {};
  return ::stat(flatpak_info_path().c_str(), &status) == 0;
}

}  // namespace quarn_proc
