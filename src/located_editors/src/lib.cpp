#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "quarn_editors/bookkeeping.hpp"
#include "quarn_editors/editor_store.hpp"
#include "quarn_editors/store_entries.hpp"
#include "quarn_installs/install_records.hpp"
#include "quarn_installs/installed_modules.hpp"
#include "quarn_installs/module_records.hpp"
#include "quarn_installs/plan.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_releases_core/download_urls.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/located_editors.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::located_editors {
namespace {

using quarn_store::Json;

void log_line(std::string_view level, const std::string& message) { logging::log(level, message); }

bool location_exists(const std::string& location) {
  struct stat status {};
  return ::stat(location.c_str(), &status) == 0;
}

// The folder's modules.json when it holds a non-empty list.
std::optional<Json> module_list_of(const std::filesystem::path& folder) {
  auto bytes = quarn_proc::open_regular_file(folder / "modules.json");
  if (!bytes) return std::nullopt;
  auto records = quarn_store::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!records || !records->is_array() || records->empty()) return std::nullopt;
  return std::move(*records);
}

std::optional<std::string> non_empty_text(const Json& object, std::string_view key) {
  const Json* value = quarn_store::find_member(object, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// The catalog names architectures in its own way; anything but arm64 is
// looked up as the x86-64 build.
std::string catalog_architecture(std::string_view architecture) {
  return architecture == "arm64" ? "ARM64" : "X86_64";
}

struct Resolved {
  std::string revision;
  Json modules;
};
enum class Unresolved : std::uint8_t { Unknown, Failed };

struct Lookup {
  std::optional<Resolved> resolved;
  Unresolved unresolved = Unresolved::Failed;
};

enum class ModulesAnswer : std::uint8_t { Found, NotFound, Failed };

ModulesAnswer fetch_modules(const PassServices& services, const quarn_editors::StoreEntryView& view,
                            const std::string& revision, Json& modules) {
  const auto fetched = quarn_releases::fetch_modules(services.download_base(view.version), "LINUX", view.version,
                                                     revision, catalog_architecture(view.architecture),
                                                     services.manifest_timeout);
  if (fetched.modules) {
    modules = *fetched.modules;
    return ModulesAnswer::Found;
  }
  return fetched.incomplete ? ModulesAnswer::Failed : ModulesAnswer::NotFound;
}

Lookup look_up(const PassServices& services, const quarn_editors::StoreEntryView& view,
               const std::optional<std::string>& known_revision) {
  Lookup lookup;
  Json modules;
  if (known_revision) {
    switch (fetch_modules(services, view, *known_revision, modules)) {
      case ModulesAnswer::Found:
        lookup.resolved = Resolved{*known_revision, std::move(modules)};
        return lookup;
      case ModulesAnswer::Failed:
        return lookup;
      case ModulesAnswer::NotFound:
        break;
    }
  }
  if (!services.catalog_endpoint) return lookup;
  const auto answer = quarn_releases::releases::short_revision(
      *services.catalog_endpoint, view.version, catalog_architecture(view.architecture), services.catalog);
  using Outcome = quarn_releases::releases::ShortRevisionAnswer::Outcome;
  if (answer.outcome == Outcome::NotFound) {
    lookup.unresolved = Unresolved::Unknown;
    return lookup;
  }
  if (answer.outcome == Outcome::Found &&
      fetch_modules(services, view, answer.short_revision, modules) == ModulesAnswer::Found) {
    lookup.resolved = Resolved{answer.short_revision, std::move(modules)};
  }
  return lookup;
}

bool entry_still_there(const std::filesystem::path& config_dir, const quarn_editors::StoreEntryView& view,
                       std::optional<quarn_editors::StoreEntryView>* found = nullptr) {
  auto entry = quarn_editors::find_parsed_entry(config_dir, view.version, view.architecture);
  if (!entry || entry->location != view.location) return false;
  if (found != nullptr) *found = std::move(entry);
  return true;
}

// Writes the folder's files and the entry's row for a resolved build; true
// when the row was written or found gone at the end.
bool complete_entry(const std::filesystem::path& config_dir, const quarn_editors::StoreEntryView& view,
                    const std::filesystem::path& folder, const std::string& key, Resolved resolved) {
  (void)quarn_editors::clear_located_unsupported(config_dir, key);
  Json records = Json::array();
  for (const Json& module : resolved.modules) {
    if (module.is_object()) quarn_installs::module_list_records(module, resolved.revision, "", records);
  }
  quarn_installs::detect_installed_modules(folder.native(), records);

  // The user or another process may have removed or re-located the editor
  // meanwhile: its folder is written only while the entry still stands.
  std::optional<quarn_editors::StoreEntryView> entry;
  if (!entry_still_there(config_dir, view, &entry) || !location_exists(view.location)) return false;
  const auto old_metadata = quarn_installs::read_install_metadata(folder);
  const Json metadata = quarn_installs::build_install_metadata(old_metadata ? &*old_metadata : nullptr, &*entry->entry,
                                                               view.architecture, resolved.revision);
  if (!entry_still_there(config_dir, view)) return false;
  const auto written = quarn_installs::write_install_records(folder, metadata, records);
  if (written != quarn_installs::InstallRecordsWrite::Written) {
    const char* failure = written == quarn_installs::InstallRecordsWrite::PermissionDenied ? "PermissionDenied" : "Other";
    log_line("warn", "located editor " + key + ": manifests not written (" + failure + ")");
    return false;
  }
  const auto row = quarn_editors::update_located_row(config_dir, view.version, view.architecture, view.location,
                                                     records, resolved.revision);
  return row.outcome != quarn_editors::LocatedRowOutcome::Error;
}

// The fast path: the folder's own non-empty modules.json goes into the
// entry. None when the pass must look the build up instead.
std::optional<bool> take_folder_modules(const std::filesystem::path& config_dir,
                                        const quarn_editors::StoreEntryView& view, const std::filesystem::path& folder,
                                        const std::string& key) {
  const auto modules = module_list_of(folder);
  if (!modules) return std::nullopt;
  const auto metadata = quarn_installs::read_install_metadata(folder);
  std::optional<std::string> revision;
  if (metadata) {
    const auto architecture = non_empty_text(*metadata, "architecture");
    if (architecture && *architecture != view.architecture) return std::nullopt;
    revision = non_empty_text(*metadata, "revisionHash");
  }
  const auto row = quarn_editors::update_located_row(
      config_dir, view.version, view.architecture, view.location, *modules,
      revision ? std::optional<std::string_view>(*revision) : std::nullopt);
  switch (row.outcome) {
    case quarn_editors::LocatedRowOutcome::Written:
      return true;
    case quarn_editors::LocatedRowOutcome::Gone:
      return std::nullopt;
    case quarn_editors::LocatedRowOutcome::Error:
      log_line("warn", "located editor " + key + ": row not updated");
      return false;
  }
  return false;
}

bool resolve_entry(const std::filesystem::path& config_dir, const PassServices& services,
                   const quarn_editors::StoreEntryView& view) {
  const std::string key = view.version + "-" + view.architecture;
  std::optional<std::filesystem::path> folder;
  if (auto path = quarn_editors::entry_folder_path(view)) {
    folder = std::filesystem::path(*path);
  } else {
    folder = quarn_editors::grandparent_path(view.location);
  }
  // An editor on a drive that is not mounted is left as it is.
  if (!folder || !location_exists(view.location)) return false;

  if (auto taken = take_folder_modules(config_dir, view, *folder, key)) return *taken;

  const auto unsupported = quarn_editors::unsupported_located_editors(config_dir);
  if (std::find(unsupported.begin(), unsupported.end(), key) != unsupported.end()) return false;

  std::optional<std::string> revision = quarn_editors::entry_revision_hash(view);
  if (!revision) revision = quarn_installs::editor_revision_hash(*folder);
  Lookup lookup = look_up(services, view, revision);
  if (lookup.resolved) return complete_entry(config_dir, view, *folder, key, std::move(*lookup.resolved));
  if (lookup.unresolved == Unresolved::Unknown) {
    (void)quarn_editors::mark_located_unsupported(config_dir, key);
    log_line("info", "located editor " + key + ": unknown to Tessivo");
  } else {
    // Nothing is recorded, so that the next pass asks again.
    log_line("warn", "located editor " + key + ": resolution failed, retried next start");
  }
  return false;
}

std::mutex& pass_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

PassServices program_services() {
  PassServices services;
  services.catalog_endpoint = quarn_installs::downloads::release_endpoint();
  services.download_base = [](std::string_view version) {
    return std::string(quarn_releases_core::download_base_url(version));
  };
  return services;
}

bool resolve_located_editors(const std::filesystem::path& config_dir) {
  return resolve_located_editors(config_dir, program_services());
}

bool resolve_located_editors(const std::filesystem::path& config_dir, const PassServices& services) {
  std::lock_guard pass(pass_mutex());
  bool written = false;
  for (const auto& view : quarn_editors::located_store_entries(config_dir)) {
    if (resolve_entry(config_dir, services, view)) written = true;
  }
  return written;
}

}  // namespace quarn_zeph::located_editors
