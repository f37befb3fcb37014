#include "quarn_editors/editor_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "file_bytes.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_editors/editor_store.hpp"
#include "foundation/ascii.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;

using foundation::is_ascii_alnum;

std::optional<std::string> any_string(const Json& object, std::string_view key) {
  const Json* value = quarn_store::find_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> non_empty_string(const Json& object, std::string_view key) {
  auto text = any_string(object, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

std::optional<bool> boolean(const Json& object, std::string_view key) {
  const Json* value = quarn_store::find_member(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Whole non-negative numbers only: -5, 1.5 and 1e3 written as a float read 0.
std::uint64_t byte_count(const Json& object, std::string_view key) {
  const Json* value = quarn_store::find_member(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto signed_value = value->get<std::int64_t>();
    return signed_value < 0 ? 0 : static_cast<std::uint64_t>(signed_value);
  }
  return 0;
}

enum class ReadOutcome { Read, Missing, Failed };

ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& content, std::error_code& error) {
  error = detail::read_file_bytes(path, content);
  if (!error) return ReadOutcome::Read;
  return error == std::errc::no_such_file_or_directory ? ReadOutcome::Missing : ReadOutcome::Failed;
}

}  // namespace

namespace detail {

std::error_code read_file_bytes(const std::filesystem::path& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return std::error_code(error, std::generic_category());
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

}  // namespace detail

std::filesystem::path editor_executable(const std::filesystem::path& folder) { return folder / "Editor" / "Vorna"; }

std::optional<std::filesystem::path> editor_folder_of(const std::filesystem::path& executable) {
  return grandparent_path(executable);
}

namespace {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    // A leading "." stays: "./a" is not "a".
    if (!part.empty() && (part != "." || (parts.empty() && at == 0))) parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return a == b || path_components(a) == path_components(b); }

bool is_custom_version(std::string_view text) {
  constexpr std::string_view marker = "-custom-";
  const std::size_t split = text.find(marker);
  if (split == std::string_view::npos) return false;
  if (!quarn_editor_version::parse_version(text.substr(0, split))) return false;
  const std::string_view suffix = text.substr(split + marker.size());
  if (suffix.size() != 8) return false;
  for (char c : suffix) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

std::optional<ModuleRecord> read_module_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ModuleRecord record;
  record.id = any_string(value, "id").value_or("");
  record.name = any_string(value, "name").value_or("");
  record.category = any_string(value, "category");
  record.visible = boolean(value, "visible").value_or(false);
  record.installed = boolean(value, "isInstalled").or_else([&] { return boolean(value, "selected"); }).value_or(false);
  record.destination = non_empty_string(value, "destination");
  record.renameTo = non_empty_string(value, "renameTo");
  record.sync = non_empty_string(value, "sync");
  record.parent = non_empty_string(value, "parent");
  record.description = any_string(value, "description").value_or("");
  record.downloadUrl = any_string(value, "downloadUrl").value_or("");
  record.integrity = non_empty_string(value, "integrity").or_else([&] { return non_empty_string(value, "checksum"); });
  record.renameFrom = non_empty_string(value, "renameFrom");
  record.cmd = non_empty_string(value, "cmd");
  record.downloadSize = byte_count(value, "downloadSize");
  record.installedSize = byte_count(value, "installedSize");
  record.eulaUrl1 = non_empty_string(value, "eulaUrl1");
  record.eulaLabel1 = non_empty_string(value, "eulaLabel1");
  record.eulaMessage = non_empty_string(value, "eulaMessage");
  record.preselected = boolean(value, "preselected").value_or(false);
  return record;
}

std::string JsonFileError::text() const { return cause.empty() ? message : message + ": " + cause; }

std::expected<Json, JsonFileError> read_json_retrying(const std::filesystem::path& path,
                                                      std::chrono::milliseconds first_wait) {
  const std::string shown = path.string();
  for (int attempt = 0;; ++attempt) {
    std::string content;
    std::error_code error;
    const ReadOutcome outcome = read_whole_file(path, content, error);
    const bool last = attempt == 2;
    if (outcome == ReadOutcome::Failed || (outcome == ReadOutcome::Missing && last)) {
      return std::unexpected(JsonFileError{"could not read " + shown, error.message()});
    }
    if (outcome == ReadOutcome::Read) {
      auto parsed = quarn_store::parse_json(content);
      if (parsed) return std::move(*parsed);
      if (last) return std::unexpected(JsonFileError{shown + " is not valid JSON", parsed.error().text()});
    }
    // A writer may be between its truncate and its rename: wait and look again.
    std::this_thread::sleep_for(first_wait * (attempt + 1));
  }
}

}  // namespace quarn_editors
