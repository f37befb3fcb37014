#include "quarn_install_state/module_rename.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "module_rename_ops.hpp"
#include "foundation/log.hpp"
#include "foundation/utf8.hpp"
#include "quarn_install_state/extraction.hpp"
#include "quarn_proc/os_error.hpp"
#include "text.hpp"

namespace quarn_install_state::module_rename {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 20;
constexpr std::string_view kLogTarget = "quarn_install_state::module_rename";

std::chrono::milliseconds delay_after(int attempt) {
  long long delay = 100;
  for (int i = 1; i < attempt && delay < 2000; ++i) delay *= 2;
  return std::chrono::milliseconds(std::min(delay, 2000LL));
}

// Runs one step, retrying only "resource busy".
std::error_code with_retries(const std::string& label, const FileOps& ops, const std::function<std::error_code()>& step) {
  for (int attempt = 1;; ++attempt) {
    const std::error_code error = step();
    if (!error || error != std::errc::device_or_resource_busy || attempt == kAttempts) return error;
    const auto delay = delay_after(attempt);
    foundation::log::warn(kLogTarget, text::fill("module rename {}: attempt {}/{} failed ({}), retrying in {} ms",
                                                 label, attempt, kAttempts, quarn_proc::os_error_text(error.value()),
                                                 static_cast<long long>(delay.count())));
    ops.sleep(delay);
  }
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::error_code remove_target(const fs::path& path) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(path, error))) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  return error;
}

long long now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

FileOps system_file_ops() {
  return FileOps{
      [](const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        return error;
      },
      [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
  };
}

std::error_code rename_module_folder_with(const fs::path& from, const fs::path& to, const fs::path& editor_folder,
                                          const FileOps& ops) {
  if (from.empty() || to.empty()) return {};
  if (!exists_following_links(from)) return {};
  // Whatever stands at `to` is deleted below: only inside the editor's own
  // folder.
  if (!extraction::lies_inside(to, editor_folder)) {
    foundation::log::warn(kLogTarget, "module rename: refusing to replace " + to.string() +
                                          ", which does not lie inside the editor folder " + editor_folder.string());
    return std::make_error_code(std::errc::operation_not_permitted);
  }
  const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return error;

  const std::string leaf = to.filename().string();
  const std::string name = foundation::is_valid_utf8(leaf) && !leaf.empty() ? leaf : "module";
  const fs::path staging =
      parent / text::fill(".{}.staging-{}-{}", name, static_cast<long long>(::getpid()), now_ms());
  const std::string label = foundation::lossy_utf8_per_subpart(leaf);

  if (const std::error_code staged = with_retries(label + ": stage", ops, [&] { return ops.rename(from, staging); })) {
    return staged;
  }
  std::error_code failure = with_retries(label + ": clear rename_to", ops, [&]() -> std::error_code {
    return exists_following_links(to) ? remove_target(to) : std::error_code();
  });
  if (!failure) {
    failure = with_retries(label + ": final rename", ops, [&] { return ops.rename(staging, to); });
    if (!failure) return {};
  }
  std::error_code ignored;
  if (fs::is_directory(from.parent_path().empty() ? fs::path(".") : from.parent_path(), ignored)) {
    (void)with_retries(label + ": put back", ops, [&] { return ops.rename(staging, from); });
  }
  fs::remove_all(staging, ignored);
  fs::remove(staging, ignored);
  return failure;
}

std::error_code rename_module_folder(const fs::path& from, const fs::path& to, const fs::path& editor_folder) {
  return rename_module_folder_with(from, to, editor_folder, system_file_ops());
}

}  // namespace quarn_install_state::module_rename
