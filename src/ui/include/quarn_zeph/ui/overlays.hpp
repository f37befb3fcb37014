#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarn_installs/queue.hpp"

// What the downloads panel prints for a row and the items under it.
namespace quarn_zeph::ui::overlays {

enum class DownloadItemKind : std::uint8_t { Editor, DownloadOnly, Module };

// One item of a row as the panel shows it: the editor itself, a module or a
// file that is only downloaded.
struct DownloadItemView {
  DownloadItemKind kind = DownloadItemKind::Module;
  std::string display_name;
  quarn_installs::DownloadState state;
  bool failed_while_installing = false;  // meaningful when the state is Failed
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> bytes_per_second;
  std::optional<quarn_installs::RetryState> retrying;
  bool paused = false;
};

enum class DownloadRowKind : std::uint8_t { EditorInstall, ModulesOnly, SingleDownload };

// The row the items belong to.
struct DownloadRowContext {
  bool paused = false;
  bool cleaning_up = false;
  quarn_installs::DownloadState state;
  DownloadRowKind kind = DownloadRowKind::SingleDownload;
  std::size_t module_count = 0;
  std::optional<std::size_t> stored_item_total;
  std::vector<std::uint8_t> item_complete;           // 1 per finished item
  std::optional<std::size_t> in_progress_position;   // one-based
};

struct DownloadItemStatus {
  std::string title;
  std::string status;
  bool complete = false;
  bool active = false;
  bool failed = false;
  bool cancelled = false;
  bool determinate = false;
  float fraction = 0;
};

[[nodiscard]] DownloadItemStatus download_item_status(const DownloadRowContext& row, const DownloadItemView& item);
// "Downloading (45%) 3.2 MB/s...": the line of a downloading item without a retry.
[[nodiscard]] std::string downloading_status_text(const DownloadItemView& item, double percent);
// "Installing editor · 2 of 5 complete".
[[nodiscard]] std::string download_row_count_label(const DownloadRowContext& row, std::span<const DownloadItemView> items,
                                                   bool installing);

}  // namespace quarn_zeph::ui::overlays
