// One folder read of a refresh: a cheap fingerprint of file stamps first,
// and only when it differs from the stored one, the facts themselves.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <sys/stat.h>

#include "quarn_build_target/build_target.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_editor_version/project_version.hpp"
#include "quarn_projects/folder_facts.hpp"
#include "quarn_projects/project_refresh.hpp"
#include "quarn_projects/refresh_text.hpp"
#include "quarn_projects/settings_asset.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/small_file.hpp"

namespace quarn_projects::project_refresh {

using quarn_store::Json;

namespace {

constexpr std::string_view kDeriveTag = "quarn-zeph-derive:5";
constexpr std::string_view kPartialAsset = "quarn-zeph-partial;asset";
constexpr std::string_view kPartial = "quarn-zeph-partial";

constexpr std::string_view kStampedPaths[] = {
    "ProjectSettings/ProjectVersion.txt",   "ProjectSettings/ProjectSettings.asset",
    "ProjectSettings/ProjectName.txt",      "UserProjectSettings/ProjectName.txt",
    "ProjectSettings/QualitySettings.asset", "ProjectSettings/GraphicsSettings.asset",
    "quarnInfo.json",                       "Library/EditorUserBuildSettings.asset",
    ".morvel/morvel.selector",              ".git/HEAD",
    ".git/config",                          ".git/packed-refs",
    ".git/refs/heads",
};

std::string_view after_first_bar(std::string_view fingerprint, bool& has_bar) {
  const std::size_t bar = fingerprint.find('|');
  has_bar = bar != std::string_view::npos;
  return has_bar ? fingerprint.substr(bar + 1) : std::string_view{};
}

bool tail_written_by_reader(std::string_view tail) {
  return tail.starts_with(std::string(kDeriveTag) + ";") || tail.starts_with("spn:") || tail == kPartialAsset ||
         tail == kPartial;
}

}  // namespace

std::expected<FileStatus, int> RealFolderProbe::metadata(const std::filesystem::path& path) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return FileStatus{S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

const FolderProbe& real_folder_probe() {
  static const RealFolderProbe probe;
  return probe;
}

std::atomic<std::uint64_t>& settings_read_sequence() {
  static std::atomic<std::uint64_t> sequence{0};
  return sequence;
}

std::int64_t status_millis(const FileStatus& status) {
  const double ms = std::ceil(static_cast<double>(status.mtime_seconds) * 1000.0 +
                              static_cast<double>(status.mtime_nanos) / 1'000'000.0);
  if (std::isnan(ms)) return 0;
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

std::string stamp_of(const std::expected<FileStatus, int>& status) {
  if (!status) return "0";
  return std::to_string(status_millis(*status)) + "." + std::to_string(status->size);
}

std::expected<std::optional<std::string>, TextRead> read_name_file(const std::filesystem::path& path) {
  TextFile file = read_text_file(path);
  if (file.kind == TextRead::Unreadable) return std::unexpected(TextRead::Unreadable);
  if (file.kind == TextRead::Missing) return std::optional<std::string>{};
  std::string name = trim_name_text(file.text);
  if (name.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(name));
}

std::optional<std::string> version_stamp_of(std::string_view stamp_list) {
  const std::size_t comma = stamp_list.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view rest = stamp_list.substr(comma + 1);
  return std::string(rest.substr(0, rest.find(',')));
}

bool fingerprint_has_settings_facts(std::string_view fingerprint) {
  bool has_bar = false;
  const std::string_view tail = after_first_bar(fingerprint, has_bar);
  if (!has_bar) return false;
  if (tail.starts_with("spn:")) return true;
  if (tail == kPartialAsset) return true;
  constexpr std::string_view kDerive = "quarn-zeph-derive:";
  if (!tail.starts_with(kDerive)) return false;
  std::string_view number = tail.substr(kDerive.size());
  number = number.substr(0, number.find(';'));
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  if (number.empty()) return false;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  return error == std::errc() && end == number.data() + number.size() && value > 2;
}

void read_project_facts(ProjectFactsJob job, const ReplySink& reply, const FolderProbe& probe) {
  const std::filesystem::path folder(job.path);
  const auto folder_status = probe.metadata(folder);
  if (!folder_status || !folder_status->is_directory) {
    reply(FolderMissing{});
    return;
  }
  if (!reply(FolderPresent{})) return;

  std::string stamps = stamp_of(folder_status);
  for (const auto relative : kStampedPaths) {
    stamps += ",";
    stamps += stamp_of(probe.metadata(folder / relative));
  }
  const std::string user_name_stamp = stamp_of(probe.metadata(folder / "UserSettings/ProjectName.txt"));
  const std::string spn = job.show_product_names ? "true" : "false";
  const std::string derive_tag = std::string(kDeriveTag) + ";spn:" + spn + ";usn:" + user_name_stamp;

  if (!job.force_full_read && !job.force_pipeline_detection && job.previous_fingerprint) {
    const std::string_view previous = *job.previous_fingerprint;
    if (const std::size_t bar = previous.find('|'); bar != std::string_view::npos) {
      const std::string_view old_list = previous.substr(0, bar);
      const std::string_view old_tail = previous.substr(bar + 1);
      if (old_tail == derive_tag && old_list == stamps) {
        reply(Unchanged{});
        return;
      }
      const bool older_form = old_tail.starts_with("spn:" + spn + ";") && user_name_stamp == "0" &&
                              (old_list == stamps || old_list.starts_with(stamps + ","));
      if (older_form) {
        reply(Unchanged{});
        return;
      }
    }
  }

  const TextFile version_file = read_text_file(folder / "ProjectSettings/ProjectVersion.txt");
  const bool version_readable = version_file.kind != TextRead::Unreadable;
  const std::optional<RenderPipelineReading> pipeline = detect_render_pipeline(job.path);

  const std::uint64_t sequence = settings_read_sequence().fetch_add(1) + 1;
  const TextFile settings = read_text_file(folder / "ProjectSettings/ProjectSettings.asset");
  SettingsAssetFields asset;
  bool suspect = false;
  CloudLinkState link = CloudLinkState::Undetermined;
  if (settings.kind == TextRead::Text) {
    asset = read_settings_asset_fields(settings.text);
    suspect = settings_asset_is_irregular(settings.text);
    const bool linked = asset.cloud_project_id.has_value() && !asset.cloud_project_id->empty() &&
                        asset.organization_id.has_value() && !asset.organization_id->empty();
    link = suspect && !linked ? CloudLinkState::Undetermined
                              : (linked ? CloudLinkState::Linked : CloudLinkState::NotLinked);
  }
  const bool settings_unreadable = settings.kind == TextRead::Unreadable;

  const auto user_name = read_name_file(folder / "UserSettings/ProjectName.txt");
  const auto settings_name = read_name_file(folder / "ProjectSettings/ProjectName.txt");

  const TextFile info = read_text_file(folder / "quarnInfo.json");
  std::optional<bool> custom_editor;
  if (info.kind == TextRead::Text) custom_editor = names_custom_editor(info.text);
  if (info.kind == TextRead::Missing) custom_editor = false;

  std::optional<DisplayName> title;
  if (user_name) {
    if (*user_name) {
      title = DisplayName{**user_name, true};
    } else if (settings_name) {
      if (*settings_name) {
        title = DisplayName{**settings_name, false};
      } else if (!(job.show_product_names && settings_unreadable)) {
        title = project_display_name(job.path, std::nullopt, std::nullopt,
                                     job.show_product_names ? asset.product_name : std::nullopt);
      }
    }
  }

  // The active build target, decoded from the editor's binary settings
  // asset: a name, or nothing when the file is missing or holds none. A file
  // that cannot be read at all leaves the stored value alone.
  bool build_target_unreadable = false;
  std::optional<std::string> build_target;
  if (auto bytes = quarn_store::read_small_file(folder / "Library/EditorUserBuildSettings.asset"); !bytes) {
    const auto& e = bytes.error();
    const bool missing = e.kind == quarn_store::SmallFileError::Kind::Os && (e.os_error == ENOENT || e.os_error == ENOTDIR);
    build_target_unreadable = !missing;
  } else {
    auto target = quarn_build_target::build_target::read_active_build_target(*bytes);
    if (target.kind == quarn_build_target::build_target::ActiveBuildTarget::Kind::Found) build_target = std::move(target.name);
  }

  const std::int64_t last_modified = status_millis(*folder_status);

  std::optional<std::string> version;
  std::optional<std::string> changeset;
  if (version_file.kind == TextRead::Text) {
    if (auto value = quarn_editor_version::editor_version_value(version_file.text);
        value && quarn_editor_version::parse_version(*value)) {
      version = *value;
      changeset = quarn_editor_version::read_project_version(version_file.text).revision;
    }
  }

  const bool complete = pipeline && pipeline->settled && version_readable && custom_editor.has_value() &&
                        user_name && settings_name && !build_target_unreadable && !settings_unreadable && !suspect;

  if (version && job.previous_fingerprint) {
    bool has_bar = false;
    const std::string_view previous = *job.previous_fingerprint;
    const std::string_view old_tail = after_first_bar(previous, has_bar);
    if (has_bar && tail_written_by_reader(old_tail)) {
      const auto old_stamp = version_stamp_of(previous.substr(0, previous.find('|')));
      if (old_stamp == version_stamp_of(stamps)) version.reset();
    }
  }

  std::string fingerprint = stamps + "|";
  if (complete) {
    fingerprint += derive_tag;
  } else {
    const bool keep_asset_marker = link != CloudLinkState::Undetermined ||
                                   (settings_unreadable && job.previous_fingerprint &&
                                    fingerprint_has_settings_facts(*job.previous_fingerprint));
    fingerprint += keep_asset_marker ? kPartialAsset : kPartial;
  }

  FactChanges changes;
  const auto set_or_remove = [&](std::string key, const std::optional<std::string>& value) {
    changes.push_back(value ? FactChange::set(std::move(key), Json(*value)) : FactChange::remove(std::move(key)));
  };
  if (title) {
    changes.push_back(FactChange::set("title", Json(title->title)));
    changes.push_back(FactChange::set("hasCustomDisplayName", Json(title->custom)));
  }
  if (!settings_unreadable) {
    if (!job.keep_cloud_project_id) set_or_remove("cloudProjectId", asset.cloud_project_id);
    if (!job.keep_organization_id) set_or_remove("organizationId", asset.organization_id);
    set_or_remove("localProjectId", asset.product_guid);
    changes.push_back(FactChange::set("cloudEnabled", Json(asset.cloud_enabled_is_zero)));
    set_or_remove("projectName", asset.project_name);
  }
  if (custom_editor) changes.push_back(FactChange::set("isCustomEditor", Json(*custom_editor)));
  changes.push_back(FactChange::max_int("lastModified", last_modified));
  if (version) {
    changes.push_back(FactChange::set("version", Json(*version)));
    set_or_remove("changeset", changeset);
  }
  if (pipeline) changes.push_back(FactChange::set("renderPipeline", Json(pipeline->name)));
  if (!build_target_unreadable) set_or_remove("buildTarget", build_target);
  if (version_readable) changes.push_back(FactChange::set("sourceFingerprint", Json(fingerprint)));

  const std::uint64_t reported_sequence = link == CloudLinkState::Undetermined ? 0 : sequence;
  reply(Facts{std::move(changes), link, reported_sequence});
}

}  // namespace quarn_projects::project_refresh
