#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarn_zeph::state {

// Localised content, banners and update checks.
struct Content {
  std::set<std::string> hidden_banners;
  std::uint64_t banner_index = 0;
  bool banner_area_collapsing = false;
  std::optional<std::string> content_language;
  bool locale_content_requested = false;
  std::uint64_t locale_content_generation = 0;
  std::optional<std::vector<std::string>> developer_data_banner_hidden_orgs;
};

struct UpdateCheck {
  std::optional<std::string> update_status;
  std::optional<std::string> pending_restart;
  std::uint64_t update_check_generation = 0;
  bool update_staging = false;
  bool update_check_wanted = false;
};

}  // namespace quarn_zeph::state
