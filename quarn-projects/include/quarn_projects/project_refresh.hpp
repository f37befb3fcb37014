#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

// The project refresh: re-reading project folders into their records. A
// pass reads every folder with strict time limits, turns what it found into
// field changes and merges them three-way into quarn.db, so an edit made by
// another operation while the pass ran is never overwritten.
namespace quarn_projects::project_refresh {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// Where the refresh takes "now" from; tests pass their own.
using NowFn = std::function<Instant()>;

// ---------------------------------------------------------------------------
// File status, the only way the folder reader looks at paths it stamps.

struct FileStatus {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::uint32_t mtime_nanos = 0;
};

class FolderProbe {
 public:
  virtual ~FolderProbe() = default;
  // Follows symbolic links; an errno value on failure.
  virtual std::expected<FileStatus, int> metadata(const std::filesystem::path& path) const = 0;
};

// stat(2).
class RealFolderProbe final : public FolderProbe {
 public:
  std::expected<FileStatus, int> metadata(const std::filesystem::path& path) const override;
};
const FolderProbe& real_folder_probe();

// ---------------------------------------------------------------------------
// Settings-asset text and render pipeline detection.

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::optional<Lines> asset_lines(std::string_view bytes);
std::optional<Lines> asset_section(const Lines& lines, std::string_view section);
std::optional<std::string> asset_key_value(const Lines& lines, std::size_t indentation, std::string_view key);
std::optional<Pairs> level_pipeline_ref(const Lines& level_lines);

struct MetaGuid {
  enum class Kind : unsigned char { Unreadable, NoGuid, Guid };
  Kind kind = Kind::NoGuid;
  std::string guid;
};
MetaGuid meta_file_guid(const std::filesystem::path& meta_path);

enum class TextRead : unsigned char { Text, Missing, Unreadable };
struct TextFile {
  TextRead kind = TextRead::Missing;
  std::string text;
};
// A file of at most 1 MiB as text (invalid UTF-8 replaced); not found and
// not a directory are Missing, every other failure Unreadable.
TextFile read_text_file(const std::filesystem::path& path);

struct RenderPipelineReading {
  std::string name;  // "BUILT_IN", "URP", "HDRP", "SRP" or "Unknown"
  bool settled = true;
  bool operator==(const RenderPipelineReading&) const = default;
};

// The remembered outcomes of pipeline asset searches, keyed by (project
// path, asset GUID). Each map has its own lock and at most 64 entries.
struct PipelineCaches {
  using Key = std::pair<std::string, std::string>;
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  std::mutex found_mutex;
  std::unordered_map<Key, std::string, KeyHash> found;
  std::mutex missing_mutex;
  std::unordered_map<Key, Instant, KeyHash> missing;
  std::mutex failed_mutex;
  std::unordered_map<Key, Instant, KeyHash> failed;
};
PipelineCaches& pipeline_caches();

struct PipelineLimits {
  std::chrono::nanoseconds missing_for = std::chrono::seconds(600);
  std::chrono::nanoseconds failed_for = std::chrono::seconds(120);
  std::chrono::nanoseconds walk_limit = std::chrono::seconds(10);
};

// None when the answer cannot be had this time (an unreadable settings
// file, a search that met I/O errors, an unreadable pipeline asset).
std::optional<RenderPipelineReading> detect_render_pipeline(std::string_view project_path);
std::optional<RenderPipelineReading> detect_render_pipeline(std::string_view project_path, PipelineCaches& caches,
                                                            const NowFn& now, const PipelineLimits& limits = {});

// ---------------------------------------------------------------------------
// Folder facts.

enum class CloudLinkState : unsigned char { NotLinked = 0, Linked = 1, Undetermined = 2 };

struct FactChange {
  enum class Kind : unsigned char { Set, Remove, MaxInt };
  std::string key;
  Kind kind = Kind::Set;
  quarn_store::JsonBox value;  // Set
  std::int64_t number = 0;     // MaxInt
  static FactChange set(std::string key, quarn_store::Json value);
  static FactChange remove(std::string key);
  static FactChange max_int(std::string key, std::int64_t n);
};
using FactChanges = std::vector<FactChange>;

struct ProjectFactsJob {
  std::string path;
  std::optional<std::string> previous_fingerprint;
  bool keep_cloud_project_id = false;
  bool keep_organization_id = false;
  bool force_full_read = false;
  bool force_pipeline_detection = false;
  bool show_product_names = false;
};

struct FolderMissing {};
struct FolderPresent {};
struct Unchanged {};
struct Facts {
  FactChanges changes;
  CloudLinkState cloud_link_state = CloudLinkState::Undetermined;
  std::uint64_t settings_read_sequence = 0;
};
using ProjectFactsReply = std::variant<FolderMissing, FolderPresent, Unchanged, Facts>;

// The sending end handed to the reader: false once nobody listens.
using ReplySink = std::function<bool(ProjectFactsReply)>;

void read_project_facts(ProjectFactsJob job, const ReplySink& reply, const FolderProbe& probe);

// The stamp "<ms>.<size>" of one status, "0" for a failure.
std::string stamp_of(const std::expected<FileStatus, int>& status);
std::int64_t status_millis(const FileStatus& status);

// A name file's trimmed text; none for an empty one or a missing file;
// an error for an unreadable file.
std::expected<std::optional<std::string>, TextRead> read_name_file(const std::filesystem::path& path);
std::optional<std::string> version_stamp_of(std::string_view stamp_list);
bool fingerprint_has_settings_facts(std::string_view fingerprint);

// The process-wide counter every full read takes a number from.
std::atomic<std::uint64_t>& settings_read_sequence();

// ---------------------------------------------------------------------------
// Field change merge.

// Applies `changes` to `current` where the stored field still equals the
// one in `snapshot`; true when something changed.
bool apply_fact_changes(const FactChanges& changes, quarn_store::Json& current, const quarn_store::Json& snapshot);

// ---------------------------------------------------------------------------
// Cloud-link observations.

struct LinkStateEntry {
  std::uint64_t generation = 0;
  std::uint64_t read_sequence = 0;
  CloudLinkState state = CloudLinkState::Undetermined;
};

struct LinkStates {
  std::mutex mutex;
  std::unordered_map<std::string, LinkStateEntry> entries;
};

struct LinkSample {
  std::string path;
  std::uint64_t generation_seen = 0;
  std::uint64_t read_sequence = 0;
  CloudLinkState folder_state = CloudLinkState::NotLinked;
  CloudLinkState record_state = CloudLinkState::Undetermined;
};

std::atomic<std::uint64_t>& edit_generation();
LinkStates& link_states();

// A link (Linked) or unlink (NotLinked) is about to write the settings asset.
void note_link_in_progress(std::string_view project_path, CloudLinkState state);
// The record was changed or deleted by an operation of the program.
void note_record_changed(std::string_view project_path);
// The paths that became linked, sorted by bytes.
std::vector<std::string> merge_link_observations(const std::vector<LinkSample>& samples);
std::vector<std::string> merge_link_observations(LinkStates& states, const std::vector<LinkSample>& samples);

// ---------------------------------------------------------------------------
// Record refresh.

struct RefreshQuarantine {
  std::mutex mutex;
  std::map<std::string, Instant, std::less<>> by_path;
  std::map<std::string, Instant, std::less<>> by_volume;
};
RefreshQuarantine& refresh_quarantine();

struct RefreshOptions {
  Instant pass_started{};
  std::chrono::nanoseconds start_timeout = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(20);
  std::chrono::nanoseconds quarantine_for = std::chrono::seconds(600);
  RefreshQuarantine* quarantine = &refresh_quarantine();
  std::uint64_t edit_generation_seen = 0;
  bool show_product_names = false;
  bool bulk_pass = false;
};

// How the worker hands jobs to its I/O thread.
using FactsReader = std::function<void(ProjectFactsJob, const ReplySink&, const FolderProbe&)>;

class RefreshWorkerSlot {
 public:
  RefreshWorkerSlot();
  explicit RefreshWorkerSlot(FactsReader reader);
  ~RefreshWorkerSlot();
  RefreshWorkerSlot(const RefreshWorkerSlot&) = delete;
  RefreshWorkerSlot& operator=(const RefreshWorkerSlot&) = delete;

  bool empty() const;
  // Closes the job channel; a busy I/O thread ends after its current read.
  void clear();

  struct Thread;

 private:
  friend struct SlotAccess;
  FactsReader reader_;
  std::shared_ptr<Thread> thread_;
};

struct RefreshOutcome {
  std::optional<FactChanges> changes;
  std::optional<LinkSample> sample;
};

RefreshOutcome refresh_record(std::string_view path, const quarn_store::Json& record, const RefreshOptions& options,
                              const FolderProbe& probe, RefreshWorkerSlot& slot);

std::string volume_key(std::string_view path);

// I/O threads still alive, counting those abandoned on a hung folder.
std::size_t live_io_threads();
// Above this many live I/O threads no new one is started and folders are
// skipped, so a hung mount cannot pile up threads without bound.
inline constexpr std::size_t kMaxLiveIoThreads = 64;

// ---------------------------------------------------------------------------
// The driver.

struct RefreshGate {
  std::mutex mutex;
  std::optional<Instant> last_started;
  bool running = false;
  bool rerun_requested = false;
};
RefreshGate& refresh_gate();

struct ChangedRecord {
  std::string path;
  quarn_store::JsonBox snapshot;
  FactChanges changes;
};

struct RefreshSummary {
  std::vector<std::string> connected_paths;
  std::uint64_t rows_rewritten = 0;
  bool ran = false;
};

// Everything a pass may have replaced; the defaults are the program's.
struct RefreshEnvironment {
  std::optional<std::filesystem::path> config_dir;  // none: quarn_store::app_config_dir
  NowFn now;                                        // none: the steady clock
  std::chrono::nanoseconds throttle = std::chrono::seconds(30);
  std::chrono::nanoseconds start_timeout = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(20);
  std::chrono::nanoseconds quarantine_for = std::chrono::seconds(600);
  RefreshQuarantine* quarantine = nullptr;  // none: the process-wide one
  RefreshGate* gate = nullptr;              // none: the process-wide one
  LinkStates* link_states = nullptr;        // none: the process-wide one
  const FolderProbe* probe = nullptr;       // none: a real probe
  FactsReader reader;                       // none: read_project_facts
  std::size_t max_threads = 16;
  // Called once per pass after its rows were read (tests use it to edit
  // rows while the pass runs).
  std::function<void()> after_rows_read;
};

std::expected<RefreshSummary, ChainedError> refresh_all(bool throttled);
std::expected<RefreshSummary, ChainedError> refresh_all(bool throttled, const RefreshEnvironment& environment);

std::expected<bool, ChainedError> refresh_project_at(std::string_view project_path);
std::expected<bool, ChainedError> refresh_project_at(std::string_view project_path,
                                                     const RefreshEnvironment& environment);

std::expected<std::uint64_t, ChainedError> write_refreshed_record(const std::filesystem::path& config_dir,
                                                                  const std::vector<ChangedRecord>& changed);

struct ParallelResult {
  std::vector<ChangedRecord> changed;
  std::vector<LinkSample> samples;
  std::size_t threads_started = 0;
};
ParallelResult refresh_in_parallel(std::size_t threads, const std::vector<std::pair<std::string, quarn_store::Json>>& rows,
                                   const RefreshOptions& options, const FolderProbe& probe,
                                   const FactsReader& reader = {});

bool read_show_product_names(const std::filesystem::path& config_dir);

}  // namespace quarn_projects::project_refresh
