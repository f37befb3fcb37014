#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quarn_zeph::state {

using DeveloperDataToggles = std::array<bool, 5>;

struct DeveloperDataNotLoaded {};
struct DeveloperDataLoading {};
struct DeveloperDataFailed {
  std::string error;
};
struct DeveloperDataSettings {
  DeveloperDataToggles toggles{};
};

inline constexpr std::uint8_t kNoDeveloperDataSaving = 2;

// The developer-data dialog.
struct DeveloperData {
  bool developer_data_open = false;
  bool developer_data_intro_open = false;
  std::optional<std::string> developer_data_organization;
  bool developer_data_terms_accepted = false;
  bool developer_data_terms_touched = false;
  bool developer_data_stepped = false;
  bool developer_data_ads_confirming = false;
  std::optional<std::string> developer_data_ads_confirmer;
  std::optional<std::string> developer_data_ads_confirm_time;
  std::variant<DeveloperDataNotLoaded, DeveloperDataLoading, DeveloperDataFailed, DeveloperDataSettings>
      developer_data_settings;
  std::uint64_t developer_data_request_count = 0;
  std::uint64_t developer_data_generation = 0;
  bool developer_data_loading = false;
  std::optional<DeveloperDataToggles> developer_data_edits;
  std::optional<DeveloperDataToggles> developer_data_saved;
  std::uint8_t developer_data_saving = kNoDeveloperDataSaving;  // 0 collection, 1 sharing, 2 none
  std::uint64_t developer_data_tab = 0;
};

}  // namespace quarn_zeph::state
