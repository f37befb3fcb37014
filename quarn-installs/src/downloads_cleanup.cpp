#include <unistd.h>

#include <mutex>

#include "paths.hpp"
#include "quarn_download_plan/naming.hpp"
#include "quarn_installs/claims.hpp"
#include "quarn_installs/download_cleanup.hpp"
#include "quarn_installs/installer_cleanup.hpp"
#include "quarn_installs/seam.hpp"

namespace quarn_installs::downloads {

void remove_file_quietly(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

}  // namespace quarn_installs::downloads

namespace quarn_installs::downloads_persisted {

namespace {

struct ExitList {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

ExitList& exit_list() {
  static ExitList list;
  return list;
}

// Deletes through `remove` while this process holds the claim on `name`
// itself, not a numbered stand-in for it.
template <class Remove>
bool discard_if_unclaimed(const std::filesystem::path& name, Remove&& remove) {
  const auto claimed = claim_download_file(name);
  const bool own = same_path(claimed, name);
  if (own) remove();
  drop_file_claim(claimed);
  return own;
}

}  // namespace

bool discard_partial_if_unclaimed(const std::filesystem::path& partial) {
  const auto target = quarn_download_plan::naming::target_of_partial(partial);
  if (!target) return false;
  return discard_if_unclaimed(*target, [&] { downloads::remove_file_quietly(partial); });
}

bool discard_download_if_unclaimed(const std::filesystem::path& path) {
  return discard_if_unclaimed(path, [&] { delete_downloaded_installer(path); });
}

void set_exit_cleanup_files(std::vector<std::filesystem::path> paths) {
  if (!paths.empty()) {
    static std::once_flag once;
    std::call_once(once, [] { install_seam::on_shutdown(&run_exit_cleanup); });
  }
  auto& list = exit_list();
  std::lock_guard lock(list.mutex);
  list.paths = std::move(paths);
}

void run_exit_cleanup() {
  std::vector<std::filesystem::path> paths;
  {
    auto& list = exit_list();
    std::lock_guard lock(list.mutex);
    paths.swap(list.paths);
  }
  for (const auto& path : paths) {
    // A bare name's empty parent cannot be resolved, so it is not deleted.
    if (!path.has_parent_path() || path == path.root_path()) continue;
    delete_downloaded_installer_in(path, path.parent_path());
  }
}

}  // namespace quarn_installs::downloads_persisted
