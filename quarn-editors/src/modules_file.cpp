#include "quarn_editors/modules_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "quarn_editors/editor_folder.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;

// One lock per editor folder, found by the folder's canonical path so that a
// link or a relative path to the same folder waits on the same lock. Locks
// are never dropped: a folder's lock must outlive every rewrite that might
// still be waiting on it, and an editor folder costs one small entry.
std::mutex& folder_lock(const std::filesystem::path& folder) {
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code error;
  std::filesystem::path key = folder.empty() ? folder : std::filesystem::canonical(folder, error);
  if (error || key.empty()) key = folder;
  std::lock_guard guard(map_mutex);
  auto& lock = locks[key.string()];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The whole text into a new file; errno's value on failure.
int write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

std::string ModulesFileError::text() const {
  return cause.empty() ? message : message + ": " + cause;
}

std::expected<void, ModulesFileError> set_module_selected(const std::filesystem::path& folder,
                                                          std::string_view module_id, bool selected) {
  using Kind = ModulesFileError::Kind;
  std::lock_guard guard(folder_lock(folder));
  const std::filesystem::path file = folder / "modules.json";

  auto list = read_json_retrying(file);
  if (!list) return std::unexpected(ModulesFileError{Kind::Unreadable, list.error().message, list.error().cause});
  if (!list->is_array()) {
    return std::unexpected(ModulesFileError{Kind::NotAnArray, file.string() + " is not a JSON array", {}});
  }

  bool matched = false;
  for (Json& element : *list) {
    if (!element.is_object()) continue;
    const Json* id = quarn_store::find_member(element, "id");
    if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>() != module_id) continue;
    quarn_store::set_member(element, "selected", Json(selected));
    matched = true;
  }
  // A module this file does not list has no flag to change: leave the file
  // exactly as it is.
  if (!matched) return {};

  const std::string text = quarn_store::to_json_text_indented(*list);
  if (!file.has_parent_path()) {
    return std::unexpected(ModulesFileError{Kind::NoParentFolder, "modules.json has no parent directory", {}});
  }
  const std::filesystem::path staged =
      file.parent_path() / ("." + file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  if (const int error = write_new_file(staged, text); error != 0) {
    // A half-written copy is of no use to anyone; the real file is untouched.
    ::unlink(staged.c_str());
    return std::unexpected(
        ModulesFileError{Kind::StageFailed, "could not stage " + staged.string(), system_text(error)});
  }
  // Readers in other processes see the old list or the new one, never a mix.
  if (::rename(staged.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(staged.c_str());
    return std::unexpected(
        ModulesFileError{Kind::ReplaceFailed, "could not replace " + file.string(), system_text(error)});
  }
  return {};
}

}  // namespace quarn_editors
