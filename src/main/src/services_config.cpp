#include "quarn_zeph/services_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "quarn_store/json_library.hpp"
#include "foundation/unique_fd.hpp"

namespace quarn_zeph::services_config {
namespace {

using Kind = ServicesConfigState::Kind;

ServicesConfigState of(Kind kind, int error_code = 0) { return ServicesConfigState{kind, error_code, nullptr}; }

// One open error of the walk: a missing name, a link or a non-folder where a
// folder should be, or anything else.
ServicesConfigState open_failure(int error_number) {
  if (error_number == ENOENT) return of(Kind::NotFound);
  if (error_number == ENOTDIR || error_number == ELOOP) return of(Kind::Untrusted);
  return of(Kind::Unreadable, error_number);
}

ServicesConfigState parsed(const std::string& bytes) {
  auto value = quarn_store::parse_json(bytes);
  if (!value) return of(Kind::InvalidJson);
  return ServicesConfigState{Kind::Applied, 0, std::make_shared<const quarn_store::Json>(std::move(*value))};
}

ServicesConfigState read_and_parse(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return of(Kind::Unreadable, errno);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return parsed(bytes);
}

ServicesConfigState read_untested(const std::filesystem::path& file) {
  foundation::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? of(Kind::NotFound) : of(Kind::Unreadable, errno);
  return read_and_parse(fd.get());
}

ServicesConfigState read_trusted(const std::filesystem::path& file) {
  if (!file.is_absolute()) return of(Kind::Untrusted);
  std::vector<std::string> names;
  for (const auto& part : file.relative_path()) {
    const std::string name = part.string();
    if (name.empty()) continue;
    if (name == "." || name == "..") return of(Kind::Untrusted);
    names.push_back(name);
  }
  if (names.empty()) return of(Kind::Untrusted);
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  foundation::UniqueFd folder(::open("/", kFolderFlags));
  if (folder.get() < 0) return open_failure(errno);
  bool folders_are_folders = true;
  struct stat info {};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (::fstat(folder.get(), &info) != 0) return of(Kind::Untrusted);
    folders_are_folders = folders_are_folders && S_ISDIR(info.st_mode);
    const int next = ::openat(folder.get(), names[i].c_str(), kFolderFlags);
    if (next < 0) return open_failure(errno);
    folder.reset(next);
  }
  if (::fstat(folder.get(), &info) != 0) return of(Kind::Untrusted);
  folders_are_folders = folders_are_folders && S_ISDIR(info.st_mode);
  foundation::UniqueFd fd(::openat(folder.get(), names.back().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return open_failure(errno);
  if (::fstat(fd.get(), &info) != 0) return of(Kind::Untrusted);
  // With an access ACL the group bits hold its mask, so a granted write
  // shows here as well.
  const bool trusted = S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == 0 &&
                       (info.st_mode & 0022) == 0 && folders_are_folders;
  if (!trusted) return of(Kind::Untrusted);
  return read_and_parse(fd.get());
}

bool override_in_use() {
  const char* value = std::getenv("CONFIG_PATH");
  return value != nullptr && *value != '\0';
}

}  // namespace

std::filesystem::path config_folder() {
  if (override_in_use()) return std::getenv("CONFIG_PATH");
  return "/usr/share/vorna3d/config";
}

ServicesConfigState load_file(const std::filesystem::path& file, bool trust_tests) {
  return trust_tests ? read_trusted(file) : read_untested(file);
}

ServicesConfigState load() { return load_file(config_folder() / "services-config.json", !override_in_use()); }

const ServicesConfigState& state() {
  static std::mutex mutex;
  static std::optional<ServicesConfigState> kept;
  std::lock_guard lock(mutex);
  if (!kept) kept = load();
  return *kept;
}

const quarn_store::Json* applied_document() {
  const ServicesConfigState& current = state();
  return current.kind == Kind::Applied ? current.document.get() : nullptr;
}

}  // namespace quarn_zeph::services_config
