#pragma once

#include <optional>
#include <string>

#include "quarn_store/json.hpp"

namespace quarn_cloud_config {

// The machine's services configuration as the download engine reads it.
struct ServicesConfig {
  // Where internal users fetch editor and module downloads from instead of
  // the catalog's own location; empty means none.
  std::optional<std::string> custom_download_location;
  // The machine-wide document in effect as a whole (its policy flags among
  // the rest); null when there is none.
  quarn_store::JsonBox document;
};

}  // namespace quarn_cloud_config
