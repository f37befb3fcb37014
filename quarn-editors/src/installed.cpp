#include "quarn_editors/installed.hpp"

#include "quarn_editors/editor_store.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"

namespace quarn_editors {
namespace {

AgentPreviewHold& hold_slot() {
  static AgentPreviewHold gate;
  return gate;
}

}  // namespace

std::expected<std::vector<InstalledEditor>, quarn_store::StoreError> installed_editors() {
  auto config = quarn_store::app_config_dir();
  if (!config) return std::unexpected(config.error());
  std::vector<InstalledEditor> editors;
  const auto document = quarn_store::read_document_value(*config, kEditorListKey);
  if (!document || !document->is_object()) return editors;
  const auto data = document->find("data");
  if (data == document->end() || !data->is_array()) return editors;
  for (const Json& entry : *data) {
    if (!entry.is_object()) continue;
    const auto version = entry.find("version");
    const auto location = entry_location(entry);
    if (version == entry.end() || !version->is_string() || !location) continue;
    InstalledEditor editor{version->get<std::string>(), *location, std::nullopt, true};
    if (const auto arch = entry.find("architecture"); arch != entry.end() && arch->is_string()) {
      editor.architecture = arch->get<std::string>();
    }
    // An editor this program installed carries its module records.
    if (const auto modules = entry.find("modules"); modules != entry.end() && modules->is_array() && !modules->empty()) {
      editor.located = false;
    }
    editors.push_back(std::move(editor));
  }
  return editors;
}

std::string custom_version_label(std::string_view version, std::string_view changeset) {
  std::string label = std::string(version) + "-custom-";
  for (std::size_t i = 0; i < changeset.size() && i < 8; ++i) {
    const char c = changeset[i];
    label += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return label;
}

void set_agent_preview_hold(AgentPreviewHold gate) { hold_slot() = std::move(gate); }

const AgentPreviewHold& agent_preview_hold() { return hold_slot(); }

}  // namespace quarn_editors
