#include "quarn_installs/install_records.hpp"

#include <cerrno>

#include "quarn_install_state/registration_files.hpp"
#include "quarn_proc/files.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = quarn_proc::open_regular_file(path);
  if (!bytes) return std::nullopt;
  auto parsed =
      quarn_store::parse_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool present_and_not_null(const Json* object, std::string_view key) {
  if (object == nullptr) return false;
  const Json* value = quarn_store::find_member(*object, key);
  return value != nullptr && !value->is_null();
}

bool has_key(const Json* object, std::string_view key) {
  return object != nullptr && quarn_store::find_member(*object, key) != nullptr;
}

}  // namespace

std::set<std::string> installed_module_ids(const std::filesystem::path& editor_folder) {
  std::set<std::string> ids;
  const auto records = read_json_file(editor_folder / "modules.json");
  if (!records || !records->is_array()) return ids;
  for (const Json& record : *records) {
    if (!record.is_object()) continue;
    const Json* installed = quarn_store::find_member(record, "isInstalled");
    if (installed == nullptr) installed = quarn_store::find_member(record, "selected");
    if (installed == nullptr || !installed->is_boolean() || !installed->get<bool>()) continue;
    const Json* id = quarn_store::find_member(record, "id");
    if (id != nullptr && id->is_string()) ids.insert(id->get<std::string>());
  }
  return ids;
}

std::optional<Json> read_install_metadata(const std::filesystem::path& editor_folder) {
  auto metadata = read_json_file(editor_folder / "metadata.quarn.json");
  if (!metadata || !metadata->is_object()) return std::nullopt;
  return metadata;
}

std::optional<std::string> editor_revision_hash(const std::filesystem::path& editor_folder) {
  const auto metadata = read_install_metadata(editor_folder);
  if (!metadata) return std::nullopt;
  const Json* revision = quarn_store::find_member(*metadata, "revisionHash");
  if (revision == nullptr || !revision->is_string() || revision->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return revision->get<std::string>();
}

Json build_install_metadata(const Json* old_metadata, const Json* second_source, std::string_view architecture,
                            std::string_view revision_hash) {
  if (old_metadata != nullptr && !old_metadata->is_object()) old_metadata = nullptr;
  if (second_source != nullptr && !second_source->is_object()) second_source = nullptr;
  Json metadata = old_metadata != nullptr ? *old_metadata : Json::object();

  if (present_and_not_null(old_metadata, "productName")) {
    // Already in place in the copy.
  } else if (present_and_not_null(second_source, "productName")) {
    quarn_store::set_member(metadata, "productName", *quarn_store::find_member(*second_source, "productName"));
  } else if (has_key(old_metadata, "productName") || has_key(second_source, "productName")) {
    quarn_store::set_member(metadata, "productName", nullptr);
  }
  quarn_store::set_member(metadata, "architecture", std::string(architecture));
  quarn_store::set_member(metadata, "revisionHash", std::string(revision_hash));
  if (!present_and_not_null(old_metadata, "releaseStream")) quarn_store::set_member(metadata, "releaseStream", "");
  if (!present_and_not_null(old_metadata, "isLTS")) quarn_store::set_member(metadata, "isLTS", nullptr);
  return metadata;
}

InstallRecordsWrite write_install_records(const std::filesystem::path& editor_folder, const Json& metadata,
                                          const Json& module_records) {
  const Json records = module_records.is_array() ? module_records : Json::array();
  const auto written = quarn_install_state::write_registration_files(
      editor_folder, quarn_store::to_json_text_indented(metadata), quarn_store::to_json_text_indented(records));
  if (written) return InstallRecordsWrite::Written;
  const int code = written.error().code;
  return code == EACCES || code == EPERM ? InstallRecordsWrite::PermissionDenied : InstallRecordsWrite::Failed;
}

}  // namespace quarn_installs
