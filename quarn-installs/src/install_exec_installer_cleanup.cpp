#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <thread>

#include "log_targets.hpp"
#include "foundation/log.hpp"
#include "quarn_installs/download_source.hpp"
#include "quarn_installs/installer_cleanup.hpp"
#include "quarn_installs/retry.hpp"
#include "quarn_proc/os_error.hpp"

namespace quarn_installs {

namespace {

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;
constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kBasePauses[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                                     std::chrono::milliseconds(400), std::chrono::milliseconds(800)};

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

bool exists_following_links(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Inside when the installer's real path continues the folder's, component by
// component, with at least one component more.
bool inside_folder(const std::filesystem::path& installer, const std::filesystem::path& folder) {
  const auto file = real_path(installer);
  const auto root = real_path(folder);
  if (!file || !root) return false;
  auto f = file->begin();
  for (auto r = root->begin(); r != root->end(); ++r, ++f) {
    if (f == file->end() || *f != *r) return false;
  }
  return f != file->end();
}

void sleep_pause(std::chrono::milliseconds pause) {
  // sleep_for resumes after a signal with the time that is left.
  std::this_thread::sleep_for(pause);
}

}  // namespace

void delete_downloaded_installer(const std::filesystem::path& installer) {
  delete_downloaded_installer_in(installer, downloads_dir());
}

void delete_downloaded_installer_in(const std::filesystem::path& installer, const std::filesystem::path& folder,
                                    CleanupPause pause) {
  if (!exists_following_links(installer)) return;
  if (pause == nullptr) pause = &sleep_pause;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (!inside_folder(installer, folder)) {
      if (exists_following_links(installer))
        foundation::log::warn(kLogTarget,
                              "delete_downloaded_installer: refusing \xe2\x80\x94 target resolves outside the download root");
      return;
    }
    if (::unlink(installer.c_str()) == 0) return;
    const int error = errno;
    if (attempt == kAttempts) {
      foundation::log::warn(kLogTarget, "delete_downloaded_installer: giving up after " + std::to_string(kAttempts) +
                                            " attempts (" + quarn_proc::os_error_text(error) + ")");
      return;
    }
    const auto base = kBasePauses[attempt - 1];
    const auto lengthened = static_cast<std::int64_t>(static_cast<double>(base.count()) * (1.0 + 0.5 * jitter_fraction()));
    pause(std::chrono::milliseconds(lengthened));
  }
}

}  // namespace quarn_installs
