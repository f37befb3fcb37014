#include "quarn_releases/module_command.hpp"

#include "foundation/unicode_space.hpp"

namespace quarn_releases {

std::optional<std::string> normalize_module_command(const std::optional<std::string>& cmd) {
  if (!cmd || cmd->find('\0') != std::string::npos) return std::nullopt;
  std::string_view text = foundation::trim_unicode_space(*cmd);
  for (std::string_view placeholder : {std::string_view("\"{FILENAME}\""), std::string_view("{FILENAME}")}) {
    if (text.starts_with(placeholder)) {
      text = foundation::trim_unicode_space(text.substr(placeholder.size()));
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace quarn_releases
