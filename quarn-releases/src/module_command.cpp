#include "quarn_releases/module_command.hpp"

namespace quarn_releases {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

std::optional<std::string> normalize_module_command(const std::optional<std::string>& cmd) {
  if (!cmd || cmd->find('\0') != std::string::npos) return std::nullopt;
  std::string_view text = trim(*cmd);
  for (std::string_view placeholder : {std::string_view("\"{FILENAME}\""), std::string_view("{FILENAME}")}) {
    if (text.starts_with(placeholder)) {
      text = trim(text.substr(placeholder.size()));
      break;
    }
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace quarn_releases
