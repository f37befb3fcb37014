#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/retry_text.hpp"
#include "quarn_zeph/ui/overlays.hpp"

namespace quarn_zeph::ui::overlays {
namespace {

using quarn_installs::DownloadState;
using quarn_installs::DownloadStateKind;
using K = DownloadStateKind;

DownloadItemView module_item(DownloadStateKind kind, std::uint64_t downloaded = 450, std::optional<std::uint64_t> total = 1000) {
  DownloadItemView item;
  item.kind = DownloadItemKind::Module;
  item.display_name = "Linux Build Support";
  item.state = {kind, ""};
  item.downloaded_bytes = downloaded;
  item.total_bytes = total;
  return item;
}

struct StatusCase {
  const char* name;
  K state;
  bool row_paused;
  bool item_paused;
  bool cleaning_up;
  std::uint64_t downloaded;
  std::string status;
  bool complete, active, determinate;
  float fraction;
};

TEST(DownloadItemStatus, StateAndFlagsTable) {
  quarn_i18n::set_current_locale_index(quarn_i18n::kEnglish);
  const std::vector<StatusCase> cases = {
      {"queued", K::Queued, false, false, false, 0, "Download queued", false, false, false, 0},
      {"queued, row paused at 45%", K::Queued, true, false, false, 450, "Download paused (45%)", false, false, false, 0},
      {"downloading", K::Downloading, false, false, false, 450, "Downloading (45%)", false, true, true, 0.45f},
      {"downloading, 99.9%", K::Downloading, false, false, false, 999, "Downloading (99%)", false, true, true, 0.999f},
      {"downloading past the total", K::Downloading, false, false, false, 1500, "Downloading (100%)", false, true, true, 1},
      {"downloading, item paused", K::Downloading, false, true, false, 450, "Download paused (45%)", false, false, true, 0.45f},
      {"downloading, paused at 0%", K::Downloading, true, false, false, 0, "Download queued", false, false, true, 0},
      {"validating", K::Validating, false, false, false, 1000, "Validating...", false, true, false, 0},
      {"validating, paused", K::Validating, true, false, false, 1000, "Validating...", false, false, false, 0},
      {"downloaded", K::Downloaded, false, false, false, 1000, "Install queued", false, false, false, 0},
      {"installing", K::Installing, true, false, false, 1000, "Installing...", false, true, false, 0},
      {"installing, clean-up", K::Installing, false, false, true, 1000, "Cleaning up...", false, true, false, 0},
      {"installed", K::Installed, false, false, false, 1000, "Installed", true, false, false, 0},
      {"installed, row cleaning up", K::Installed, false, false, true, 1000, "Cleaning up...", true, false, false, 0},
      {"cancelled", K::Cancelled, false, false, false, 10, "Download canceled", false, false, false, 0},
  };
  for (const auto& c : cases) {
    DownloadRowContext row;
    row.paused = c.row_paused;
    row.cleaning_up = c.cleaning_up;
    row.state = {K::Installing, ""};
    DownloadItemView item = module_item(c.state, c.downloaded);
    item.paused = c.item_paused;
    const auto status = download_item_status(row, item);
    EXPECT_EQ(status.title, "Linux Build Support") << c.name;
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_EQ(status.complete, c.complete) << c.name;
    EXPECT_EQ(status.active, c.active) << c.name;
    EXPECT_EQ(status.failed, c.state == K::Failed) << c.name;
    EXPECT_EQ(status.cancelled, c.state == K::Cancelled) << c.name;
    EXPECT_EQ(status.determinate, c.determinate) << c.name;
    EXPECT_FLOAT_EQ(status.fraction, c.fraction) << c.name;
  }
}

TEST(DownloadItemStatus, InstalledRowWithCleanUpFlagOnlyWhileBusy) {
  DownloadRowContext row;
  row.cleaning_up = true;
  row.state = {K::Installed, ""};
  EXPECT_EQ(download_item_status(row, module_item(K::Installed)).status, "Installed");
}

TEST(DownloadItemStatus, DownloadOnlyAndEditorItems) {
  DownloadRowContext row;
  DownloadItemView file = module_item(K::Downloaded);
  file.kind = DownloadItemKind::DownloadOnly;
  file.display_name = "Documentation";
  auto status = download_item_status(row, file);
  EXPECT_EQ(status.status, "Download complete");
  EXPECT_TRUE(status.complete);
  file.state.kind = K::Installed;
  EXPECT_EQ(download_item_status(row, file).status, "Download complete");

  DownloadItemView editor = module_item(K::Queued);
  editor.kind = DownloadItemKind::Editor;
  EXPECT_EQ(download_item_status(row, editor).title, "Editor application");
}

TEST(DownloadItemStatus, FailureTexts) {
  struct Case {
    const char* name;
    DownloadState row_state;
    std::string item_message;
    bool install_phase;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"download failure with a message", {K::Downloading, ""}, "socket closed", false, "Download failed"},
      {"row failed with the same message", DownloadState::failed("socket closed"), "socket closed", false, "socket closed"},
      {"row failed with another message", DownloadState::failed("other"), "socket closed", false, "Download failed"},
      {"install failure with a message", {K::Installing, ""}, "disk full", true, "disk full"},
      {"install failure without a message", {K::Installing, ""}, "", true, "Install failed"},
      {"both failed with empty messages", DownloadState::failed(""), "", true, ""},
  };
  for (const auto& c : cases) {
    DownloadRowContext row;
    row.state = c.row_state;
    DownloadItemView item = module_item(K::Failed);
    item.state = DownloadState::failed(c.item_message);
    item.failed_while_installing = c.install_phase;
    const auto status = download_item_status(row, item);
    EXPECT_EQ(status.status, c.status) << c.name;
    EXPECT_TRUE(status.failed) << c.name;
    EXPECT_FALSE(status.active || status.complete || status.determinate) << c.name;
  }
}

TEST(DownloadingStatusText, PercentAndRate) {
  DownloadItemView item = module_item(K::Downloading, 0, std::nullopt);
  EXPECT_EQ(downloading_status_text(item, 0), "Downloading");
  item.total_bytes = 0;
  EXPECT_EQ(downloading_status_text(item, 0), "Downloading");
  item.total_bytes = 1000;
  item.bytes_per_second = 3355443;
  EXPECT_EQ(downloading_status_text(item, 45.7), "Downloading (45%) 3.20 MB/s...");
  item.retrying = quarn_installs::RetryState{2, 5, false};
  EXPECT_EQ(download_item_status({}, item).status, "Connection issue, retrying (2 of 5)...");
  item.retrying = quarn_installs::RetryState{1, 1, true};
  EXPECT_EQ(download_item_status({}, item).status, "File check failed, downloading again (1 of 1)...");
}

TEST(DownloadRowCountLabel, PerRowKind) {
  struct Case {
    const char* name;
    DownloadRowKind kind;
    K row_state;
    std::size_t modules;
    std::optional<std::size_t> stored_total;
    std::vector<std::uint8_t> complete;
    std::optional<std::size_t> position;
    bool installing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"editor", DownloadRowKind::EditorInstall, K::Downloading, 4, std::nullopt, {1, 1, 0, 0, 0}, std::nullopt, false,
       "Downloading editor · 2 of 5 complete"},
      {"editor installing", DownloadRowKind::EditorInstall, K::Installing, 4, std::nullopt, {1, 1, 1, 0, 0}, std::nullopt,
       true, "Installing editor · 3 of 5 complete"},
      {"stored total of 0 falls back", DownloadRowKind::ModulesOnly, K::Downloading, 3, 0, {1}, std::nullopt, false,
       "Downloading · 1 of 3 complete"},
      {"stored total wins", DownloadRowKind::ModulesOnly, K::Installing, 3, 4, {1, 1}, std::nullopt, true,
       "Installing · 2 of 4 complete"},
      {"never above the total", DownloadRowKind::EditorInstall, K::Installing, 4, std::nullopt, {1, 1, 1, 1, 1, 1},
       std::nullopt, true, "Installing editor · 5 of 5 complete"},
      {"single download at position 1", DownloadRowKind::SingleDownload, K::Downloading, 0, std::nullopt, {}, 1, false,
       "Downloading · 0 of 1 complete"},
      {"single download without a position", DownloadRowKind::SingleDownload, K::Downloading, 0, 3, {}, std::nullopt,
       false, "Downloading · 0 of 3 complete"},
      {"single download finished", DownloadRowKind::SingleDownload, K::Downloaded, 0, 3, {}, 2, false,
       "Downloading · 3 of 3 complete"},
  };
  for (const auto& c : cases) {
    DownloadRowContext row;
    row.kind = c.kind;
    row.state = {c.row_state, ""};
    row.module_count = c.modules;
    row.stored_item_total = c.stored_total;
    row.item_complete = c.complete;
    row.in_progress_position = c.position;
    EXPECT_EQ(download_row_count_label(row, {}, c.installing), c.expected) << c.name;
  }
  // Finished download-only items count on top of the completion bytes.
  DownloadRowContext row;
  row.kind = DownloadRowKind::EditorInstall;
  row.module_count = 2;
  row.item_complete = {1};
  std::vector<DownloadItemView> items(2, module_item(K::Installed));
  items[0].kind = DownloadItemKind::DownloadOnly;
  EXPECT_EQ(download_row_count_label(row, items, false), "Downloading editor · 2 of 3 complete");
}

}  // namespace
}  // namespace quarn_zeph::ui::overlays
