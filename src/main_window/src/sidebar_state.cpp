#include <optional>
#include <string>

#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/main_window.hpp"

namespace quarn_zeph::main_window {
namespace {

constexpr std::string_view kSidebarFile = "quarn-zeph-sidebar-state.json";

}  // namespace

void save_sidebar_state(bool collapsed) {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return;
  std::error_code ignored;
  std::filesystem::create_directories(*directory, ignored);
  const std::string bytes = collapsed ? R"({"collapsed":true})" : R"({"collapsed":false})";
  // A temporary sibling renamed into place, so that a write cut short never
  // leaves a truncated file behind.
  (void)quarn_store::write_file_atomically(*directory / kSidebarFile, bytes);
}

bool load_sidebar_state() {
  const auto directory = quarn_store::app_config_dir();
  if (!directory) return false;
  const std::optional<std::string> bytes = quarn_store::read_document_bytes(*directory / kSidebarFile);
  if (!bytes || quarn_store::has_repeated_key(*bytes)) return false;
  const auto record = quarn_store::parse_json(*bytes);
  if (!record || !record->is_object()) return false;
  const quarn_store::Json* collapsed = quarn_store::find_member(*record, "collapsed");
  if (collapsed == nullptr) return false;
  return collapsed->is_boolean() && collapsed->get<bool>();
}

}  // namespace quarn_zeph::main_window
