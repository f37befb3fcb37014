#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_releases/catalog.hpp"
#include "quarn_releases/cdn.hpp"

// Editors the user located on disk get their module list and revision: from
// the folder's own modules.json when it has one, else from the release
// catalog and the download service, after which modules.json and
// metadata.quarn.json are written into the folder. Builds the catalog does
// not know are remembered and not asked about again.
namespace quarn_zeph::located_editors {

// Where the pass asks; the defaults are the program's own services.
struct PassServices {
  // The release catalog; none when it is not configured.
  std::optional<std::string> catalog_endpoint;
  // The download service's base address of a version's builds.
  std::function<std::string(std::string_view version)> download_base;
  quarn_releases::releases::CatalogOptions catalog;
  std::chrono::milliseconds manifest_timeout = quarn_releases::kManifestTimeout;
};
PassServices program_services();

// One pass over the located entries of the editor list in `config_dir`;
// true when at least one entry was written (or found gone at its final
// write). Passes never run at the same time: a second caller waits.
bool resolve_located_editors(const std::filesystem::path& config_dir);
bool resolve_located_editors(const std::filesystem::path& config_dir, const PassServices& services);

}  // namespace quarn_zeph::located_editors
