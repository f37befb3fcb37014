#include <filesystem>

#include "foundation/utf8.hpp"
#include "lib.hpp"
#include "quarn_editors/editor_list.hpp"
#include "quarn_editors/retired_root.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/locations.hpp"
#include "quarn_zeph/settings_store.hpp"
#include "quarn_zeph/state_loading.hpp"
#include "quarn_zeph/ui/settings.hpp"

namespace quarn_zeph::settings_store {

std::expected<std::string, quarn_store::StoreError> set_install_location(std::string_view chosen) {
  const std::string fallback = foundation::lossy_utf8_per_subpart(quarn_editors::default_install_root().native());
  const std::string previous = ui::settings::install_location();

  std::expected<std::string, quarn_store::StoreError> result;
  if (chosen == fallback) {
    // The default root is stored as "no choice", so it follows HOME.
    const auto directory = quarn_store::app_config_dir();
    if (!directory) return std::unexpected(directory.error());
    std::error_code error;
    std::filesystem::create_directories(*directory, error);
    if (error) return std::unexpected(quarn_store::io_error("", error));
    if (auto written = write_secondary_install_path(*directory, ""); !written) {
      return std::unexpected(written.error());
    }
    result = std::string(chosen);
  } else {
    result = quarn_store::set_secondary_install_path(chosen);
    if (!result) return result;
  }
  if (auto kept = quarn_editors::retired_root::keep_root_listed(previous); !kept) {
    detail::log_warn("install location: could not keep the old location's Editors listed: " + kept.error().text());
  }
  return result;
}

std::expected<std::string, LocationError> set_projects_location(std::string_view chosen) {
  using state_loading::ProjectsLocationCheck;
  switch (state_loading::check_projects_location(chosen)) {
    case ProjectsLocationCheck::Usable: break;
    case ProjectsLocationCheck::Inside:
      return std::unexpected(LocationError{LocationErrorKind::ProtectedLocation,
                                           {quarn_store::StoreErrorKind::Io, std::string(kProtectedLocationText), {}}});
    case ProjectsLocationCheck::Unusable:
    case ProjectsLocationCheck::InvalidName:
      return std::unexpected(LocationError{LocationErrorKind::UnusableLocation,
                                           {quarn_store::StoreErrorKind::Io, std::string(kUnusableLocationText), {}}});
  }
  auto stored = quarn_store::set_project_dir(chosen);
  if (!stored) return std::unexpected(LocationError{LocationErrorKind::Store, std::move(stored.error())});
  return std::move(*stored);
}

std::optional<RememberedLocation> remember_imported_projects_location(std::string_view folder, bool remember,
                                                                      std::uint64_t found) {
  if (!remember || found == 0) return std::nullopt;
  std::string current = state_loading::default_project_directory();
  if (current == folder) return std::nullopt;
  auto stored = quarn_store::set_project_dir(folder);
  if (!stored) {
    log_projects_location_failure(stored.error());
    return std::nullopt;
  }
  return RememberedLocation{std::move(current), std::move(*stored)};
}

void log_projects_location_failure(const quarn_store::StoreError& error) {
  detail::log_warn("import projects: could not save the default projects location (" + io_error_kind_text(error) +
                   ")");
}

std::string io_error_kind_text(const quarn_store::StoreError& error) {
  if (!error.cause) return "not an IO error";
  return std::string(quarn_store::error_kind_name(error.cause));
}

}  // namespace quarn_zeph::settings_store
