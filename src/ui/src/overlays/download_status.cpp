#include <algorithm>
#include <cmath>

#include "quarn_i18n/i18n.hpp"
#include "quarn_installs/retry_text.hpp"
#include "quarn_zeph/format.hpp"
#include "quarn_zeph/ui/overlays.hpp"

namespace quarn_zeph::ui::overlays {
namespace {

using quarn_installs::DownloadStateKind;

bool has_total(const DownloadItemView& item) { return item.total_bytes && *item.total_bytes != 0; }

double item_percent(const DownloadItemView& item) {
  switch (item.state.kind) {
    case DownloadStateKind::Downloaded:
    case DownloadStateKind::Installing:
    case DownloadStateKind::Installed: return 100;
    default: break;
  }
  if (!has_total(item)) return 0;
  return std::min(100.0, static_cast<double>(item.downloaded_bytes) / static_cast<double>(*item.total_bytes) * 100);
}

std::string whole_percent(double percent) {
  return std::to_string(static_cast<int>(std::clamp(std::floor(percent), 0.0, 100.0)));
}

std::string paused_text(double percent) {
  if (percent > 0) return quarn_i18n::translate("download:STATE_PAUSED") + " (" + whole_percent(percent) + "%)";
  return quarn_i18n::translate("download:STATE_QUEUED");
}

bool row_cleaning_up_while_busy(const DownloadRowContext& row) {
  if (!row.cleaning_up) return false;
  switch (row.state.kind) {
    case DownloadStateKind::Queued:
    case DownloadStateKind::Downloading:
    case DownloadStateKind::Validating:
    case DownloadStateKind::Installing: return true;
    default: return false;
  }
}

std::string status_line(const DownloadRowContext& row, const DownloadItemView& item, double percent) {
  const bool download_only = item.kind == DownloadItemKind::DownloadOnly;
  switch (item.state.kind) {
    case DownloadStateKind::Queued:
      if (row.paused || item.paused) return paused_text(percent);
      return quarn_i18n::translate("download:STATE_QUEUED");
    case DownloadStateKind::Downloading:
      if (row.paused || item.paused) return paused_text(percent);
      if (item.retrying) return quarn_installs::retry_state_text(*item.retrying);
      return downloading_status_text(item, percent);
    case DownloadStateKind::Validating: return quarn_i18n::translate("download:DOWNLOAD_VALIDATING");
    case DownloadStateKind::Downloaded:
      return quarn_i18n::translate(download_only ? "download:STATE_COMPLETE" : "install:STATE_QUEUED");
    case DownloadStateKind::Installing:
      return quarn_i18n::translate(row.cleaning_up ? "install:INSTALL_CLEANUP" : "install:INSTALLING");
    case DownloadStateKind::Installed:
      if (download_only) return quarn_i18n::translate("download:STATE_COMPLETE");
      return quarn_i18n::translate(row_cleaning_up_while_busy(row) ? "install:INSTALL_CLEANUP" : "install:INSTALLED");
    case DownloadStateKind::Failed:
      // The row's own failure text, when it is this item's, says more than a generic line.
      if (row.state.kind == DownloadStateKind::Failed && row.state.message == item.state.message) return item.state.message;
      if (!item.failed_while_installing) return quarn_i18n::translate("download:STATE_FAILED");
      if (!item.state.message.empty()) return item.state.message;
      return quarn_i18n::translate("install:STATE_FAILED");
    case DownloadStateKind::Cancelled: return quarn_i18n::translate("download:STATE_CANCELLED");
  }
  return {};
}

}  // namespace

std::string downloading_status_text(const DownloadItemView& item, double percent) {
  std::string text = quarn_i18n::translate("download:DOWNLOADING");
  if (has_total(item)) text += " (" + whole_percent(percent) + "%)";
  if (item.bytes_per_second) {
    const std::string speed = quarn_zeph::format::format_data_size(*item.bytes_per_second);
    text += " " + quarn_i18n::translate_with_args("download:RATE_PER_SECOND", {{"speed", speed}}) + "...";
  }
  return text;
}

DownloadItemStatus download_item_status(const DownloadRowContext& row, const DownloadItemView& item) {
  const double percent = item_percent(item);
  const DownloadStateKind state = item.state.kind;
  const bool paused = row.paused || item.paused;
  DownloadItemStatus status;
  status.title = item.kind == DownloadItemKind::Editor ? quarn_i18n::translate("download:EDITOR_APPLICATION")
                                                       : item.display_name;
  status.status = status_line(row, item, percent);
  status.complete = (state == DownloadStateKind::Downloaded && item.kind == DownloadItemKind::DownloadOnly) ||
                    state == DownloadStateKind::Installed;
  status.active = state == DownloadStateKind::Installing ||
                  ((state == DownloadStateKind::Downloading || state == DownloadStateKind::Validating) && !paused);
  status.failed = state == DownloadStateKind::Failed;
  status.cancelled = state == DownloadStateKind::Cancelled;
  if (state == DownloadStateKind::Downloading && has_total(item)) {
    status.determinate = true;
    status.fraction = static_cast<float>(percent / 100);
  }
  return status;
}

std::string download_row_count_label(const DownloadRowContext& row, std::span<const DownloadItemView> items,
                                     bool installing) {
  const bool editor_row = row.kind == DownloadRowKind::EditorInstall;
  std::size_t total = 1;
  if (row.stored_item_total && *row.stored_item_total != 0)
    total = *row.stored_item_total;
  else if (editor_row)
    total = row.module_count + 1;
  else if (row.kind == DownloadRowKind::ModulesOnly)
    total = row.module_count;

  auto finished = [](DownloadStateKind kind) {
    return kind == DownloadStateKind::Downloaded || kind == DownloadStateKind::Installing ||
           kind == DownloadStateKind::Installed;
  };
  std::size_t completed = 0;
  for (const auto& item : items)
    if (item.kind == DownloadItemKind::DownloadOnly && finished(item.state.kind)) ++completed;
  if (editor_row || row.kind == DownloadRowKind::ModulesOnly) {
    for (const std::uint8_t done : row.item_complete) completed += done;
  } else if (finished(row.state.kind)) {
    completed = total;
  } else {
    completed = row.in_progress_position && *row.in_progress_position > 0 ? *row.in_progress_position - 1 : 0;
  }
  const std::string completed_text = std::to_string(std::min(completed, total));
  const std::string total_text = std::to_string(total);
  const char* key = installing ? (editor_row ? "download:ROW_INSTALLING_EDITOR_COUNT" : "download:ROW_INSTALLING_COUNT")
                               : (editor_row ? "download:ROW_DOWNLOADING_EDITOR_COUNT" : "download:ROW_DOWNLOADING_COUNT");
  return quarn_i18n::translate_with_args(key, {{"completedItems", completed_text}, {"totalItems", total_text}});
}

}  // namespace quarn_zeph::ui::overlays
