#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "log_targets.hpp"
#include "foundation/log.hpp"
#include "quarn_installs/editor_folder.hpp"
#include "quarn_installs/registration.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_installs::install_exec {
namespace {

constexpr foundation::log::Target kLogTarget = log_targets::kInstallExec;

std::string_view category_text(std::string_view category) {
  if (category == "PLUGIN" || category == "COMPONENT" || category == "DEV_TOOL") return "Dev tools";
  if (category == "PLATFORM") return "Platforms";
  if (category == "LANGUAGE_PACK") return "Language packs (Preview)";
  if (category == "DOCUMENTATION") return "Documentation";
  return category;
}

std::uint64_t size_bytes(const std::optional<quarn_releases_core::model::DigitalValue>& size) {
  return size ? quarn_releases_core::digital_value_bytes(*size) : 0;
}

// The exact members of a record, in either of its two shapes: an object
// (matched by name, others skipped) or an array in member order.
std::optional<std::vector<const quarn_store::Json*>> record_members(const quarn_store::Json& value,
                                                                    std::initializer_list<std::string_view> names) {
  std::vector<const quarn_store::Json*> members;
  if (value.is_object()) {
    for (std::string_view name : names) {
      const quarn_store::Json* member = quarn_store::find_member(value, name);
      if (member == nullptr) return std::nullopt;
      members.push_back(member);
    }
    return members;
  }
  if (value.is_array() && value.size() == names.size()) {
    for (const auto& member : value) members.push_back(&member);
    return members;
  }
  return std::nullopt;
}

std::optional<ManifestSource> read_manifest_source(const quarn_store::Json& value) {
  auto members = record_members(value, {"url", "version", "revision"});
  if (!members) return std::nullopt;
  for (const auto* member : *members) {
    if (!member->is_string()) return std::nullopt;
  }
  return ManifestSource{(*members)[0]->get<std::string>(), (*members)[1]->get<std::string>(),
                        (*members)[2]->get<std::string>()};
}

std::uint64_t next_temp_number() {
  static std::atomic<std::uint64_t> counter{0};
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  return (nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos)) + counter.fetch_add(1);
}

}  // namespace

bool is_safe_folder_name(std::string_view name) {
  if (name.find_first_not_of(" .") == std::string_view::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == ':' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool install_folder_taken(const std::filesystem::path& candidate) {
  struct stat info {};
  const std::filesystem::path executable = candidate / "Editor" / "Vorna";
  if (::stat(executable.c_str(), &info) != 0) return errno != ENOENT;
  return !(S_ISREG(info.st_mode) && info.st_size == 0);
}

std::optional<std::filesystem::path> choose_install_folder(const std::filesystem::path& root, std::string_view name,
                                                           std::string_view qualifier,
                                                           const std::function<bool(const std::filesystem::path&)>& taken) {
  if (!is_safe_folder_name(name) || !is_safe_folder_name(qualifier)) return std::nullopt;
  std::filesystem::path first = root / std::string(name);
  if (!taken(first)) return first;
  std::filesystem::path second = root / (std::string(name) + "-" + std::string(qualifier));
  if (!taken(second)) return second;
  return std::nullopt;
}

void module_list_entries(quarn_store::Json& list, const quarn_releases_core::model::Module& module,
                         std::string_view parent) {
  quarn_store::Json entry = quarn_store::Json::object();
  const auto* eula = module.eula.empty() ? nullptr : &module.eula.front();
  entry["id"] = module.id;
  entry["name"] = module.name;
  entry["description"] = module.description;
  entry["category"] = std::string(category_text(module.category));
  entry["downloadUrl"] = module.url;
  entry["downloadSize"] = size_bytes(module.downloadSize);
  entry["installedSize"] = size_bytes(module.installedSize);
  entry["visible"] = !module.hidden;
  entry["selected"] = false;
  entry["destination"] = module.destination ? quarn_store::Json(*module.destination) : quarn_store::Json(nullptr);
  entry["parent"] = std::string(parent);
  entry["sync"] = module.required && module.hidden ? std::string(parent) : std::string();
  entry["eulaUrl1"] = eula ? eula->url : std::string();
  entry["eulaLabel1"] = eula ? eula->label : std::string();
  entry["eulaMessage"] = eula ? eula->message : std::string();
  entry["renameTo"] = module.extractedPathRename ? module.extractedPathRename->to : std::string();
  entry["renameFrom"] = module.extractedPathRename ? module.extractedPathRename->from : std::string();
  entry["preselected"] = module.preSelected;
  if (module.integrity && !blank(*module.integrity)) {
    entry["checksum"] = *module.integrity;
    entry["integrity"] = *module.integrity;
  }
  if (auto command = module_command_text(module.id, module.cmd)) entry["cmd"] = *command;
  list.push_back(std::move(entry));
  for (const auto& sub : module.subModules) module_list_entries(list, sub, module.id);
}

quarn_store::Json manifest_source_json(const ManifestSource& source) {
  quarn_store::Json json = quarn_store::Json::object();
  json["url"] = source.url;
  json["version"] = source.version;
  json["revision"] = source.revision;
  return json;
}

std::expected<void, quarn_proc::OsError> write_custom_build_record(const std::filesystem::path& editor_folder,
                                                                   std::string_view version,
                                                                   const ManifestSource& source) {
  quarn_store::Json record = quarn_store::Json::object();
  record["version"] = std::string(version);
  record["manifest"] = manifest_source_json(source);
  const std::string text = quarn_store::to_json_text(record);

  const std::filesystem::path target = editor_folder / "manifest.quarn.json";
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::filesystem::path temp = parent / (target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                               std::to_string(next_temp_number()) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(quarn_proc::os_error(errno));
  auto fail = [&](int code) {
    ::unlink(temp.c_str());
    ::close(fd);
    return std::unexpected(quarn_proc::os_error(code));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  ::close(fd);
  return {};
}

std::optional<CustomBuildRecord> read_custom_build_record(const std::filesystem::path& editor_folder) {
  auto bytes = quarn_proc::open_regular_file(editor_folder / "manifest.quarn.json");
  if (!bytes) {
    if (bytes.error().code == EINVAL) {
      foundation::log::warn(kLogTarget, "a custom build record is a symlink or not a regular file, ignoring");
    }
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (quarn_store::has_repeated_key(text)) return std::nullopt;
  auto json = quarn_store::parse_json(text);
  if (!json) return std::nullopt;
  auto members = record_members(*json, {"version", "manifest"});
  if (!members || !(*members)[0]->is_string()) return std::nullopt;
  auto source = read_manifest_source(*(*members)[1]);
  if (!source) return std::nullopt;
  return CustomBuildRecord{(*members)[0]->get<std::string>(), std::move(*source)};
}

}  // namespace quarn_installs::install_exec
