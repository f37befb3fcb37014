#pragma once

// The editor resolver the application hands to the project component, so
// that a project's editor architecture is chosen with the installed editors
// in view without the project component knowing the editor list.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_editors/editor_list.hpp"
#include "quarn_projects/adding.hpp"

namespace quarn_zeph {

class editor_resolver final : public quarn_projects::ArchitectureResolver {
 public:
  editor_resolver(std::vector<quarn_editors::InstalledEditor> editors, bool no_default);

  // The launch component's choice over this resolver's snapshot: with
  // `no_default`, "unknown" rather than a default.
  std::string choose_architecture(std::string_view version, const std::optional<std::string>& changeset,
                                  const std::optional<std::string>& architecture) const;

  std::string architecture_for(std::string_view version, const std::optional<std::string>& revision,
                               const std::optional<std::string>& hint) override {
    return choose_architecture(version, revision, hint);
  }

 private:
  std::vector<quarn_editors::InstalledEditor> editors_;
  bool no_default_;
};

// A resolver over the installed-editor list as it is now (empty when it
// cannot be read), never defaulting: the maker start-up installs in the
// project component's resolver slot.
std::unique_ptr<quarn_projects::ArchitectureResolver> make_editor_resolver();

}  // namespace quarn_zeph
