#include "quarn_store/locations.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "foundation/utf8.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;

std::string lossy_text(const fs::path& path) { return foundation::lossy_utf8_per_subpart(path.native()); }

std::string without_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

bool same_folder_text(const fs::path& a, const fs::path& b) {
  return without_trailing_separators(lossy_text(a)) == without_trailing_separators(lossy_text(b));
}

// mkdir -p; the file system's error as it is.
std::expected<void, StoreError> make_directories(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return std::unexpected(io_error("", error));
  return {};
}

// The common road of the three plain setters: configuration directory,
// writability of the folder, the directory made, the document written.
std::expected<std::string, StoreError> set_location(std::string_view folder,
                                                    const std::function<std::expected<void, StoreError>(const fs::path&)>& write) {
  const auto directory = app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  if (auto writable = is_dir_writable(fs::path(folder)); !writable) return std::unexpected(writable.error());
  if (auto made = make_directories(*directory); !made) return std::unexpected(made.error());
  if (auto written = write(*directory); !written) return std::unexpected(written.error());
  return std::string(folder);
}

std::optional<fs::path> previous_download_folder(const fs::path& directory) {
  const std::optional<Json> document = read_document_value(directory, "secondaryDownloadLocation");
  if (!document) return std::nullopt;
  const Json* path = find_member(*document, "path");
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return fs::path(path->get<std::string>());
}

}  // namespace

std::expected<std::string, StoreError> set_secondary_install_path(std::string_view folder) {
  return set_location(folder, [&](const fs::path& directory) {
    return write_document(directory, "secondaryInstallPath", Json(std::string(folder)));
  });
}

std::expected<std::string, StoreError> set_project_dir(std::string_view folder) {
  return set_location(folder, [&](const fs::path& directory) {
    return update_document(directory, "projectDir", [&](std::optional<Json> current) -> ChangeResult {
      return set_top_level_field(std::move(current), "directoryPath", std::string(folder));
    });
  });
}

std::expected<std::string, StoreError> set_templates_default_path(std::string_view folder) {
  return set_location(folder, [&](const fs::path& directory) {
    return update_document(directory, "templatesSettings", [&](std::optional<Json> current) -> ChangeResult {
      Json settings = set_top_level_field(std::move(current), "defaultPath", std::string(folder));
      if (find_member(settings, "sources") == nullptr) set_member(settings, "sources", Json::object());
      return settings;
    });
  });
}

fs::path download_folder_for(const fs::path& chosen, const fs::path& fallback, const std::optional<fs::path>& previous) {
  if (same_folder_text(chosen, fallback)) return chosen;
  if (previous && same_folder_text(*previous, chosen)) {
    // The last component of the path as written, ignoring trailing separators.
    const fs::path last = fs::path(without_trailing_separators(chosen.native())).filename();
    if (last == kDownloadSubfolder) return chosen;
  }
  return chosen / kDownloadSubfolder;
}

std::expected<std::string, StoreError> set_download_location(const fs::path& chosen) {
  const auto directory = app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  if (auto writable = is_dir_writable(chosen); !writable) return std::unexpected(writable.error());
  const fs::path target = download_folder_for(chosen, *directory / "downloads", previous_download_folder(*directory));

  std::error_code error;
  fs::create_directories(target, error);
  if (error) return std::unexpected(io_error("cannot create " + target.string(), error));
  struct stat status {};
  if (::lstat(target.c_str(), &status) != 0) return std::unexpected(io_error("", errno));
  // A link could later point the downloads anywhere; only a real folder is kept.
  if (S_ISLNK(status.st_mode)) {
    return std::unexpected(StoreError{StoreErrorKind::Io, target.string() + " is a link, not a folder", {}});
  }
  if (auto writable = is_dir_writable(target); !writable) return std::unexpected(writable.error());
  if (auto made = make_directories(*directory); !made) return std::unexpected(made.error());
  std::string stored = lossy_text(target);
  if (auto written = write_download_location(*directory, stored); !written) return std::unexpected(written.error());
  return stored;
}

std::expected<void, StoreError> write_download_location(const fs::path& directory, std::string_view folder) {
  return update_document(directory, "secondaryDownloadLocation", [&](std::optional<Json> current) -> ChangeResult {
    return set_top_level_field(std::move(current), "path", std::string(folder));
  });
}

}  // namespace quarn_store
