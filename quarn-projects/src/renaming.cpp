#include "quarn_projects/renaming.hpp"

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "conversions.hpp"
#include "log_lines.hpp"
#include "quarn_editor_version/project_version.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/refresh_text.hpp"
#include "quarn_projects/registry.hpp"
#include "quarn_projects/settings_asset.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects {

namespace qpr = quarn_project_registry;
using quarn_store::Json;

namespace {

constexpr std::string_view kNameFile = "ProjectName.txt";

// Puts back the data text the rename replaced, but only while the row still
// holds what the rename wrote: a change another writer made since then is
// newer than both and is kept.
void restore_record(Connection& connection, std::string_view path, const RecordTexts& texts,
                    std::string_view failure_line) {
  const std::array<qpr::SqlValue, 4> parameters{qpr::SqlValue(texts.before), qpr::SqlValue(now_millis()),
                                                qpr::SqlValue(std::string(path)), qpr::SqlValue(texts.after)};
  auto restored = qpr::execute(connection, "UPDATE projects SET data = ?1, updated_at = ?2 WHERE path = ?3 AND data = ?4",
                               parameters);
  if (!detail::logging_on()) return;
  if (!restored) {
    detail::write_log(detail::kProjectsTarget, std::string(failure_line) + restored.error().text());
  } else if (*restored == 0) {
    detail::write_log(detail::kProjectsTarget,
                      "the registry title changed after the rename; keeping that newer record instead of rolling back");
  }
}

// The title this rename stores, with the custom flag.
std::expected<RecordTexts, ChainedError> store_title(Connection& connection, std::string_view path,
                                                      const std::string& title, bool custom) {
  RecordTexts texts;
  auto edited = edit_record(
      connection, path, NonObject::NullAsEmpty,
      [&](Json& object) {
        quarn_store::set_member(object, "title", title);
        quarn_store::set_member(object, "hasCustomDisplayName", custom);
      },
      &texts);
  if (!edited) return std::unexpected(std::move(edited.error()));
  return texts;
}

std::expected<void, ChainedError> write_name_file(const std::filesystem::path& folder, const std::string& name) {
  const auto user_settings = folder / "UserSettings";
  std::error_code ec;
  std::filesystem::create_directories(user_settings, ec);
  if (ec) {
    return std::unexpected(ChainedError(IoFailure::from_errno(ec.value())).context("could not create " + user_settings.string()));
  }
  // Written through a synced temporary sibling, so a failure never leaves
  // the old name half overwritten.
  if (auto written = quarn_proc::write_file_atomically(user_settings / kNameFile, name, false); !written) {
    return std::unexpected(
        ChainedError(IoFailure::from_errno(written.error().code)).context("could not write the project display name"));
  }
  return {};
}

std::optional<ChainedError> remove_name_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  return ChainedError(IoFailure::from_errno(errno)).context("could not remove " + file.string());
}

// Both files are always attempted; the first failure is the one returned.
std::optional<ChainedError> remove_name_files(const std::filesystem::path& folder) {
  auto settings_file = remove_name_file(folder / "ProjectSettings" / kNameFile);
  auto user_file = remove_name_file(folder / "UserSettings" / kNameFile);
  return settings_file ? std::move(settings_file) : std::move(user_file);
}

std::string derived_title(const std::filesystem::path& config_dir, std::string_view path) {
  std::optional<std::string> product_name;
  if (project_refresh::read_show_product_names(config_dir)) {
    if (auto text = read_project_text_file(std::filesystem::path(std::string(path)) / "ProjectSettings" /
                                           "ProjectSettings.asset")) {
      product_name = read_settings_asset_fields(*text).product_name;
    }
  }
  return project_display_name(path, std::nullopt, std::nullopt, product_name).title;
}

}  // namespace

std::expected<void, ChainedError> rename_project(std::string_view path, std::string_view name) {
  const std::string trimmed(quarn_editor_version::trim_whitespace(quarn_editor_version::WhitespaceClass::Unicode, name));
  const std::filesystem::path folder{std::string(path)};
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(ChainedError::message(std::string(kFolderGone) + std::string(path)));
  }
  auto config_dir = detail::config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  auto connection = open_project_registry(*config_dir);
  if (!connection) return std::unexpected(std::move(connection.error()));

  if (!trimmed.empty()) {
    auto texts = store_title(*connection, path, trimmed, true);
    if (!texts) return std::unexpected(std::move(texts.error()));
    if (auto written = write_name_file(folder, trimmed); !written) {
      restore_record(*connection, path, *texts, "failed to roll back the registry title after a disk-write failure: ");
      return written;
    }
    return {};
  }

  // The derived name is worked out before the write lock is taken.
  const std::string title = derived_title(*config_dir, path);
  auto texts = store_title(*connection, path, title, false);
  if (!texts) return std::unexpected(std::move(texts.error()));
  if (auto failed = remove_name_files(folder)) {
    restore_record(*connection, path, *texts, "failed to roll back the registry title after a failed display-name clear: ");
    return std::unexpected(std::move(*failed));
  }
  return {};
}

}  // namespace quarn_projects
