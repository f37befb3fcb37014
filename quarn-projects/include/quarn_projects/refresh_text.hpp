#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small text rules of project records that the folder reader and the
// record operations share.
namespace quarn_projects {

// The (key, value) pairs of the text between a flow mapping's braces: split
// at every ",", each piece with a ":" gives the trimmed text before its
// first ":" and the text after it, both trimmed of Unicode white space.
std::vector<std::pair<std::string, std::string>> flow_map_pairs(std::string_view inner);

// A name without surrounding Unicode white space (U+0085 is kept).
std::string trim_name_text(std::string_view text);

struct DisplayName {
  std::string title;
  bool custom = false;
};
// The user's name, else the settings name, else the trimmed product name,
// else the folder's last component, else the whole path.
DisplayName project_display_name(std::string_view folder_path, const std::optional<std::string>& user_name,
                                 const std::optional<std::string>& settings_name,
                                 const std::optional<std::string>& product_name);

}  // namespace quarn_projects
