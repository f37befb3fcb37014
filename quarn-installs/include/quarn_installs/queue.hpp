#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_installs/module_tree.hpp"
#include "quarn_installs/saved_install.hpp"
#include "quarn_installs/transfer_rate.hpp"
#include "quarn_releases/releases.hpp"
#include "quarn_releases_core/model.hpp"

// The in-process queue of everything this process downloads and installs:
// editor releases with their modules, module sets for an installed editor and
// template archives. It lives in the window state and is used on the main
// thread only; background work sees it through results that carry the item
// id and attempt.
namespace quarn_installs {

using quarn_releases_core::model::Module;
using quarn_releases_core::model::Release;

// A cancel flag shared between an item (or part) and the task that runs it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

enum class DownloadStateKind : std::uint8_t {
  Queued,
  Downloading,
  Validating,
  Downloaded,
  Installing,
  Installed,
  Failed,
  Cancelled,
};

struct DownloadState {
  DownloadStateKind kind = DownloadStateKind::Queued;
  std::string message;  // the user-visible text of Failed

  static DownloadState failed(std::string text) { return {DownloadStateKind::Failed, std::move(text)}; }
  bool is(DownloadStateKind k) const { return kind == k; }
  // Queued, Downloading, Validating and Installing (not Downloaded).
  bool active() const;
  friend bool operator==(const DownloadState&, const DownloadState&) = default;
};

// The status of a part waiting between two attempts.
struct RetryState {
  std::uint32_t attempt = 1;
  std::uint32_t max_attempts = 0;
  bool integrity = false;
  friend bool operator==(const RetryState&, const RetryState&) = default;
};

struct TemplateDownload {
  std::string id;
  std::string template_version;
  std::string url;
  bool is_upgrade = false;
  std::string display_name;
  std::uint64_t size = 0;
  std::optional<std::string> integrity;
  friend bool operator==(const TemplateDownload&, const TemplateDownload&) = default;
};

struct EditorRequest {
  std::string version;
  std::vector<std::string> module_ids;
  friend bool operator==(const EditorRequest&, const EditorRequest&) = default;
};

struct ModulesRequest {
  std::string version;
  std::vector<std::string> module_ids;
  friend bool operator==(const ModulesRequest&, const ModulesRequest&) = default;
};

struct TemplateRequest {
  std::string version;
  std::string item_display_name;
  TemplateDownload template_download;
  friend bool operator==(const TemplateRequest&, const TemplateRequest&) = default;
};

using DownloadRequest = std::variant<EditorRequest, ModulesRequest, TemplateRequest>;

// The module ids of an editor or modules request; empty for templates.
const std::vector<std::string>& request_module_ids(const DownloadRequest& request);
const std::string& request_version(const DownloadRequest& request);

// What a part stands for: the panel labels it by this, and a template's
// part counts its bytes even after a failure.
enum class PartComponent : std::uint8_t { EditorApplication, Module, Template };

// One file of an item.
struct DownloadPart {
  std::string name;
  DownloadState state;
  CancelFlag cancel;
  std::optional<std::string> local_path;
  std::optional<std::uint64_t> size;  // expected, from the download plan
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t received_bytes = 0;
  TransferRate transfer_rate;
  std::optional<DownloadArtifact> artifact;
  PartComponent component = PartComponent::EditorApplication;
  // The file had been downloaded completely when the part failed: a retry
  // goes on from the finished file when it is still there.
  bool failed_after_transfer = false;

  // A queued part for the artifact, as every part starts: the artifact's
  // size as both the expected size and the total, nothing received. A
  // module id makes it a module part whatever the request.
  static DownloadPart from_artifact(const DownloadArtifact& artifact, const DownloadRequest& request, std::string name);
};

struct InstallContext {
  std::uint64_t ticket = 0;
  std::string first;
  std::string second;
  std::string third;
};

// An install that failed and can be retried, per item and optionally per module.
struct PendingInstallRetry {
  std::uint64_t item_id = 0;
  std::optional<std::string> module_id;
};

// An editor whose install has been granted a start and not finished yet.
struct InstallTicket {
  std::uint64_t ticket = 0;
  std::uint64_t item_id = 0;
};

struct DownloadItem {
  std::uint64_t id = 0;
  std::string label;
  std::string version;
  DownloadState state;
  std::optional<std::uint64_t> total_bytes;
  std::uint64_t received_bytes = 0;
  TransferRate transfer_rate;  // fed with received_bytes after each part's own
  std::uint64_t current_part = 0;
  std::vector<std::string> component_names;
  std::optional<std::string> installer;
  CancelFlag cancel;
  std::optional<RetryState> retrying;
  bool waiting = false;
  std::optional<std::string> architecture;
  bool paused = false;
  std::optional<std::uint64_t> saved_at_ms;
  DownloadRequest request;
  std::optional<Release> queued_release;
  std::optional<std::string> product_name;
  bool reinstall = false;
  std::optional<std::string> revision_hash;
  std::optional<quarn_releases::ManifestSource> manifest_source;
  std::vector<DownloadPart> parts;
  std::uint64_t attempt = 0;
  std::optional<InstallContext> install_context;
  // The module this entry of a download stands for (none for the editor's
  // own entry), the files its download left in the download folder, in
  // order, and what the install code kept of the finished download.
  std::optional<std::string> module_id;
  std::vector<std::filesystem::path> landed_files;
  std::optional<SavedInstall> saved;

  // Parts derived from the request for an item that has none yet.
  std::vector<DownloadPart> planned_parts() const;
  // Display names of the item's components.
  std::vector<std::string> component_names_or_derived() const;
  // A copy of the editor item that stands for the whole group in the panel.
  static DownloadItem group_snapshot(const DownloadItem& editor, const std::vector<const DownloadItem*>& related);
};

enum class MatchStatus : std::uint8_t { Active, Paused, None };

struct GroupComponent {
  std::uint64_t item_id = 0;
  std::size_t index = 0;
  bool is_part = false;
  friend bool operator==(const GroupComponent&, const GroupComponent&) = default;
};

struct ModuleRequestSplit {
  std::vector<std::uint64_t> resume;    // paused items to resume
  std::vector<std::string> to_queue;    // module ids no queued item covers
};

// The display texts of an item's stored part labels, in their order: an
// empty label stands for the editor application and is shown by its name in
// the current language, or as an empty text for a template download; any
// other label comes back unchanged.
[[nodiscard]] std::vector<std::string> download_part_labels(const std::vector<std::string>& labels, bool is_template);

// Two things denote the same editor when their versions are equal byte for
// byte and their architectures equal ignoring ASCII case, an absent
// architecture standing for "X86_64".
bool same_editor(std::string_view version_a, const std::optional<std::string>& arch_a, std::string_view version_b,
                 const std::optional<std::string>& arch_b);

struct DownloadQueue {
  std::vector<DownloadItem> items;
  std::vector<InstallTicket> install_tickets;
  std::vector<std::uint64_t> install_pending_ids;
  std::vector<PendingInstallRetry> install_retries;
  std::uint64_t last_item_id = 0;
  std::uint64_t last_ticket = 0;

  std::uint64_t enqueue(std::string label, std::string version, DownloadRequest request,
                        std::optional<std::string> architecture);
  bool pause(std::uint64_t id);
  std::optional<DownloadItem> remove_item(std::uint64_t id);
  std::optional<std::uint64_t> is_related(std::uint64_t id) const;
  std::vector<std::uint64_t> related_downloads(std::uint64_t editor_id) const;
  std::vector<const DownloadItem*> related_items(std::uint64_t editor_id) const;
  std::vector<GroupComponent> group_components(std::uint64_t id) const;
  std::set<std::string> queued_module_ids(std::string_view version, const std::optional<std::string>& architecture) const;
  std::vector<std::string> uncovered_module_ids(std::string_view version, const std::optional<std::string>& architecture,
                                                const std::vector<std::string>& ids,
                                                const std::vector<Module>& tree) const;
  ModuleRequestSplit split_module_request(std::string_view version, const std::optional<std::string>& architecture,
                                          const std::vector<std::string>& ids, const std::vector<Module>& tree) const;
  std::vector<Module> module_tree_for(std::string_view version, const std::optional<std::string>& architecture,
                                      const std::optional<Release>& release) const;
  MatchStatus matching_item_status(const DownloadRequest& request, const std::optional<std::string>& architecture) const;

  DownloadItem* find(std::uint64_t id);
  const DownloadItem* find(std::uint64_t id) const;
};

namespace downloads {

// An item's progress over its parts, in percent: each part weighs by its
// expected size (one of unknown size as much as an average part), and a part
// counts as done once its file is, even while it installs.
[[nodiscard]] std::uint32_t overall_percent(const std::vector<DownloadPart>& parts);

// "X86_64" -> "x86_64", "ARM64" -> "arm64", anything else -> "unknown".
std::string arch_platform_name(std::string_view architecture);

}  // namespace downloads
}  // namespace quarn_installs
