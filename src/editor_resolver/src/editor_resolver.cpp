#include "quarn_zeph/editor_resolver.hpp"

#include "quarn_launch/choose.hpp"

namespace quarn_zeph {

editor_resolver::editor_resolver(std::vector<quarn_editors::InstalledEditor> editors, bool no_default)
    : editors_(std::move(editors)), no_default_(no_default) {}

std::string editor_resolver::choose_architecture(std::string_view version, const std::optional<std::string>& changeset,
                                                 const std::optional<std::string>& architecture) const {
  return quarn_launch::choose_editor_architecture(version, changeset, architecture, no_default_, editors_);
}

std::unique_ptr<quarn_projects::ArchitectureResolver> make_editor_resolver() {
  auto editors = quarn_editors::installed_editors();
  return std::make_unique<editor_resolver>(editors ? std::move(*editors) : std::vector<quarn_editors::InstalledEditor>{},
                                           true);
}

}  // namespace quarn_zeph
