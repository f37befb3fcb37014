#include "quarn_installs/registration.hpp"
#include "quarn_installs/module_records.hpp"
#include "quarn_releases/cdn.hpp"
#include "quarn_releases_core/download_urls.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_installs {
namespace {

using quarn_store::Json;

std::string text_member(const Json& value, std::string_view name) {
  const Json* member = quarn_store::find_member(value, name);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool flag_member(const Json& value, std::string_view name) {
  const Json* member = quarn_store::find_member(value, name);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

// The number under `value` of a size object, copied as it stands (integer
// or floating point); zero when there is none.
Json size_member(const Json& value, std::string_view name) {
  const Json* size = quarn_store::find_member(value, name);
  if (size == nullptr || !size->is_object()) return 0;
  const Json* number = quarn_store::find_member(*size, "value");
  return number != nullptr && number->is_number() ? *number : Json(0);
}

const Json* first_object(const Json& value, std::string_view name) {
  const Json* list = quarn_store::find_member(value, name);
  if (list == nullptr || !list->is_array()) return nullptr;
  for (const Json& element : *list) {
    if (element.is_object()) return &element;
  }
  return nullptr;
}

bool is_absolute_web_url(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

// A relative address is joined to the build's folder only when it names a
// file inside it: ".." segments or a host of its own would send the download
// somewhere else.
std::string download_address(std::string_view url, std::string_view segment, std::string_view base) {
  if (url.empty() || is_absolute_web_url(url)) return std::string(url);
  if (!quarn_releases::is_relative_file_url(url)) return std::string();
  std::string address(base);
  address += '/';
  address += segment;
  address += '/';
  address += url;
  return address;
}

}  // namespace

void module_list_records(const Json& module, std::string_view segment, std::string_view parent, Json& records) {
  module_list_records(module, segment, parent, records, quarn_releases_core::kEditorDownloadBase);
}

void module_list_records(const Json& module, std::string_view segment, std::string_view parent, Json& records,
                         std::string_view base) {
  const std::string id = text_member(module, "id");
  const bool hidden = flag_member(module, "hidden");
  const bool required = flag_member(module, "required");
  const bool preselected = flag_member(module, "preSelected");
  const Json* eula = first_object(module, "eula");
  const Json* rename = quarn_store::find_member(module, "extractedPathRename");
  if (rename != nullptr && !rename->is_object()) rename = nullptr;
  const Json* checksum = quarn_store::find_member(module, "checksum");

  Json record = Json::object();
  record["id"] = id;
  record["name"] = text_member(module, "name");
  record["description"] = text_member(module, "description");
  record["downloadUrl"] = download_address(text_member(module, "url"), segment, base);
  record["category"] = text_member(module, "category");
  record["installedSize"] = size_member(module, "installedSize");
  record["downloadSize"] = size_member(module, "downloadSize");
  record["visible"] = !hidden;
  record["selected"] = preselected;
  record["preselected"] = preselected;
  record["parent"] = std::string(parent);
  record["sync"] = required && hidden ? std::string(parent) : text_member(module, "sync");
  record["destination"] = text_member(module, "destination");
  record["eulaUrl1"] = eula != nullptr ? text_member(*eula, "url") : std::string();
  record["eulaLabel1"] = eula != nullptr ? text_member(*eula, "label") : std::string();
  record["eulaMessage"] = eula != nullptr ? text_member(*eula, "message") : std::string();
  record["renameFrom"] = rename != nullptr ? text_member(*rename, "from") : std::string();
  record["renameTo"] = rename != nullptr ? text_member(*rename, "to") : std::string();
  record["integrity"] =
      checksum != nullptr && checksum->is_string() ? checksum->get<std::string>() : text_member(module, "integrity");
  const Json* cmd = quarn_store::find_member(module, "cmd");
  const std::optional<std::string> release_command =
      cmd != nullptr && cmd->is_string() ? std::optional<std::string>(cmd->get<std::string>()) : std::nullopt;
  if (auto command = install_exec::module_command_text(id, release_command)) record["cmd"] = *command;
  records.push_back(std::move(record));

  const Json* children = quarn_store::find_member(module, "subModules");
  if (children == nullptr || !children->is_array()) return;
  for (const Json& child : *children) {
    if (child.is_object()) module_list_records(child, segment, id, records, base);
  }
}

}  // namespace quarn_installs
