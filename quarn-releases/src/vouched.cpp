#include "quarn_releases/vouched.hpp"

#include <mutex>
#include <set>

#include "foundation/unicode_space.hpp"
#include "quarn_releases_core/filters.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_releases {
namespace {

namespace model = quarn_releases_core::model;
using quarn_releases_core::JsonValue;
using vouched::Context;

struct VouchedSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;
};

VouchedSet& vouched_set() {
  static VouchedSet set;
  return set;
}

std::string_view trim_start(std::string_view text) {
  while (const std::size_t n = foundation::leading_unicode_space(text)) text.remove_prefix(n);
  return text;
}

// A record read the way keys see it: nested module lists left out, null
// members taken away.
template <class Record>
std::optional<Record> read_key_record(const JsonValue& object) {
  auto record = model::read_json_value<Record>(quarn_releases_core::strip_nulls(without_nested_modules(object)));
  if (!record) return std::nullopt;
  return std::move(*record);
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

void walk(const JsonValue& value, Context context, const std::optional<std::string>& version, vouched::KeyMaker maker,
          std::vector<std::optional<std::string>>& keys) {
  if (value.is_array()) {
    for (const JsonValue& element : value) walk(element, context, version, maker, keys);
    return;
  }
  if (!value.is_object()) return;
  std::optional<std::string> own_version = version;
  if (context == Context::Other) {
    const auto member = value.find("version");
    if (member != value.end() && member->is_string()) own_version = member->get<std::string>();
  } else {
    const auto url = value.find("url");
    if (url != value.end() && url->is_string() && !url->get_ref<const std::string&>().empty()) {
      keys.push_back(maker(context, version, value));
    }
  }
  for (auto member = value.begin(); member != value.end(); ++member) {
    const std::string& name = member.key();
    const Context below = name == "downloads"                          ? Context::Download
                          : name == "modules" || name == "subModules" ? Context::Module
                                                                       : Context::Other;
    walk(member.value(), below, own_version, maker, keys);
  }
}

bool all_vouched(const model::Release& release, vouched::KeyMaker maker) {
  std::vector<std::optional<std::string>> keys;
  vouched::collect_vouched_keys(model::write_json_value(release), maker, keys);
  if (keys.empty()) return false;
  VouchedSet& set = vouched_set();
  std::lock_guard lock(set.mutex);
  for (const auto& key : keys) {
    if (!key || !set.keys.contains(*key)) return false;
  }
  return true;
}

}  // namespace

JsonValue without_nested_modules(const JsonValue& object) {
  JsonValue kept = JsonValue::object();
  if (!object.is_object()) return kept;
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (member.key() == "modules" || member.key() == "subModules") continue;
    kept[member.key()] = member.value();
  }
  return kept;
}

std::optional<std::string> installer_arguments(const std::optional<std::string>& cmd) {
  if (!cmd) return std::nullopt;
  std::string_view text = trim_start(*cmd);
  constexpr std::string_view placeholder = "{FILENAME}";
  std::string_view arguments;
  const std::string_view unquoted = text.starts_with('"') ? text.substr(1) : text;
  if (unquoted.starts_with(placeholder)) {
    arguments = unquoted.substr(placeholder.size());
    if (arguments.starts_with('"')) arguments.remove_prefix(1);
    arguments = foundation::trim_unicode_space(arguments);
  } else {
    arguments = foundation::trim_unicode_space(*cmd);
  }
  if (arguments.empty() || arguments.find('\0') != std::string_view::npos ||
      arguments.find("$(") != std::string_view::npos ||
      arguments.find_first_of("\n\r%&<>^`|") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(arguments);
}

namespace vouched {

std::optional<std::string> catalog_key(Context context, const std::optional<std::string>& version,
                                       const JsonValue& object) {
  if (!version || context == Context::Other) return std::nullopt;
  std::string record;
  if (context == Context::Download) {
    auto download = read_key_record<model::Download>(object);
    if (!download) return std::nullopt;
    record = model::write_json_text(*download);
  } else {
    auto module = read_key_record<model::Module>(object);
    if (!module) return std::nullopt;
    record = model::write_json_text(*module);
  }
  return std::string(context == Context::Download ? "0" : "1") + ":" + *version + ":" + record;
}

std::optional<std::string> installed_key(Context context, const std::optional<std::string>& version,
                                         const JsonValue& object) {
  if (context != Context::Module) return catalog_key(context, version, object);
  if (!version) return std::nullopt;
  auto module = read_key_record<model::Module>(object);
  if (!module) return std::nullopt;
  auto bytes = [](const std::optional<model::DigitalValue>& size) -> std::uint64_t {
    return size ? quarn_releases_core::digital_value_bytes(*size) : 0;
  };
  JsonValue fields = JsonValue::array();
  fields.push_back(module->id);
  fields.push_back(module->url);
  fields.push_back(optional_text(module->integrity));
  fields.push_back(bytes(module->downloadSize));
  fields.push_back(bytes(module->installedSize));
  fields.push_back(optional_text(module->destination));
  fields.push_back(module->extractedPathRename
                       ? JsonValue::array({module->extractedPathRename->from, module->extractedPathRename->to})
                       : JsonValue(nullptr));
  fields.push_back(optional_text(installer_arguments(module->cmd)));
  return "installed:" + *version + ":" + quarn_store::to_json_text(fields);
}

void collect_vouched_keys(const JsonValue& value, KeyMaker maker, std::vector<std::optional<std::string>>& keys) {
  walk(value, Context::Other, std::nullopt, maker, keys);
}

void add_vouched_keys(const std::vector<std::optional<std::string>>& keys) {
  VouchedSet& set = vouched_set();
  std::lock_guard lock(set.mutex);
  for (const auto& key : keys) {
    if (key) set.keys.insert(*key);
  }
}

void vouch_payload(std::string_view bytes) {
  auto parsed = quarn_store::parse_json(bytes);
  if (!parsed || !parsed->is_object()) return;
  std::vector<std::optional<std::string>> keys;
  collect_vouched_keys(*parsed, catalog_key, keys);
  collect_vouched_keys(*parsed, installed_key, keys);
  add_vouched_keys(keys);
}

bool is_release_vouched(const model::Release& release) { return all_vouched(release, catalog_key); }

bool is_installed_release_vouched(const model::Release& release) { return all_vouched(release, installed_key); }

}  // namespace vouched
}  // namespace quarn_releases
