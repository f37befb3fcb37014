#pragma once

#include <expected>
#include <string>
#include <string_view>

// Edits of a project's Perforce selector file, .p4config.
namespace quarn_perforce::perforce::service {

// Takes the P4PORT, P4USER and P4CLIENT lines out of the project's
// .p4config (keys compared without regard to ASCII case); blank lines go
// too, and a file with nothing left is deleted. A missing file is success.
// The failure is its English text.
std::expected<void, std::string> remove_p4config_binding(std::string_view project_path);

}  // namespace quarn_perforce::perforce::service
