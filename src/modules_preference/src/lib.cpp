#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_zeph/modules_preference.hpp"

namespace quarn_zeph::modules_preference {
namespace {

quarn_store::Json array_of(const std::vector<std::string>& texts) {
  quarn_store::Json array = quarn_store::Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

}  // namespace

std::expected<void, quarn_store::StoreError> write_modules_preference(const std::filesystem::path& directory,
                                                                     const std::vector<std::string>& selected,
                                                                     const std::vector<std::string>& deselected) {
  return quarn_store::update_document(
      directory, "modulesPreference", [&](std::optional<quarn_store::Json> current) -> quarn_store::ChangeResult {
        quarn_store::Json preference = quarn_store::set_top_level_field(std::move(current), "selected", array_of(selected));
        quarn_store::set_member(preference, "deselected", array_of(deselected));
        return preference;
      });
}

}  // namespace quarn_zeph::modules_preference
