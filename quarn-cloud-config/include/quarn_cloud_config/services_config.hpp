#pragma once

#include <optional>
#include <string>

namespace quarn_cloud_config {

// The machine's services configuration as the download engine reads it.
struct ServicesConfig {
  // Where internal users fetch editor and module downloads from instead of
  // the catalog's own location; empty means none.
  std::optional<std::string> custom_download_location;
};

}  // namespace quarn_cloud_config
