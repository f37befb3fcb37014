#include "quarn_editors/default_version.hpp"

#include <cerrno>

#include "file_bytes.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/lock.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;
using quarn_store::StoreError;
using quarn_store::StoreErrorKind;

constexpr std::string_view kKey = "defaultEditorVersion";
constexpr std::uint32_t kLockAttempts = 1000;

}  // namespace

std::optional<std::string> default_editor_version() {
  const auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::nullopt;
  std::string content;
  if (detail::read_file_bytes(*config_dir / "Settings", content)) return std::nullopt;
  const auto parsed = quarn_store::parse_json(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json* value = quarn_store::find_member(*parsed, kKey);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = foundation::trim_unicode_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::expected<void, StoreError> set_default_editor_version(std::optional<std::string_view> version) {
  auto config_dir = quarn_store::app_config_dir();
  if (!config_dir) return std::unexpected(std::move(config_dir.error()));
  if (auto made = quarn_store::ensure_private_dir(*config_dir); !made) return std::unexpected(std::move(made.error()));
  const std::filesystem::path file = *config_dir / "Settings";
  // Other writers of the file take the same lock; the rename below keeps
  // readers from ever seeing half a file.
  auto lock = quarn_store::lock_path(file, kLockAttempts);
  if (!lock) return std::unexpected(std::move(lock.error()));

  Json settings = Json::object();
  std::string content;
  if (const std::error_code failed = detail::read_file_bytes(file, content)) {
    if (failed != std::errc::no_such_file_or_directory) {
      return std::unexpected(quarn_store::io_error("could not read " + file.string(), failed));
    }
  } else {
    auto parsed = quarn_store::parse_json(content);
    if (!parsed || !parsed->is_object()) {
      return std::unexpected(
          StoreError{StoreErrorKind::Malformed, "the Settings file is corrupt \u2014 refusing to overwrite it", {}});
    }
    settings = std::move(*parsed);
  }
  if (version) {
    quarn_store::set_member(settings, kKey, std::string(foundation::trim_unicode_space(*version)));
  } else if (quarn_store::find_member(settings, kKey) != nullptr) {
    // Ordered removal: the other keys keep their order.
    Json kept = Json::object();
    for (const auto& [name, value] : settings.items()) {
      if (name != kKey) quarn_store::set_member(kept, name, value);
    }
    settings = std::move(kept);
  }
  return quarn_store::write_file_atomically(file, quarn_store::to_json_text(settings));
}

}  // namespace quarn_editors
