#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn_editors/editor_list.hpp"

namespace quarn_zeph::state {

inline constexpr std::string_view kDefaultReleaseSearch = "6000";
inline constexpr std::uint8_t kNoInstallSelection = 2;

enum class ArchiveListState : std::uint8_t { Empty, Loaded, Failed };

struct ArchiveList {
  ArchiveListState state = ArchiveListState::Empty;
  std::vector<std::string> items;
  std::string query;
  std::uint64_t search_counter = 0;
  std::optional<std::string> next_page_cursor;
  std::size_t position = 0;
  bool more_pages = false;
  bool loading = false;
  bool requested = false;
};

// The installs page and the install-editor dialog.
struct Installs {
  std::vector<quarn_editors::InstalledEditor> installed_editors;
  std::uint64_t installs_generation = 0;
  std::optional<std::size_t> installs_row_menu;
  bool install_modal_open = false;
  std::uint64_t install_modal_tab = 0;  // 0 official releases, 1 pre-releases, 2 archive
  std::string release_search{kDefaultReleaseSearch};
  std::string archive_search;
  std::uint8_t install_selection = kNoInstallSelection;
  std::optional<std::vector<std::string>> install_modal_releases;
  std::uint16_t release_more_available = 0;
  ArchiveList archive_list;
  std::optional<std::string> archive_language_tag;
  bool install_dialog_data_wanted = false;
};

}  // namespace quarn_zeph::state
