#include "quarn_launch/custom_args.hpp"

#include <algorithm>
#include <utility>

#include "foundation/ascii.hpp"
#include "quarn_editor_version/editor_version.hpp"
#include "quarn_projects/project_info.hpp"

namespace quarn_launch::custom_args {
namespace {

bool is_skip_switch(std::string_view argument) { return foundation::ascii_iequals(argument, kSkipUpgradeDialogs); }

}  // namespace

std::vector<std::string> split_args(std::string_view line) {
  // Only ASCII characters are special, so the UTF-8 bytes of every other
  // character pass through unchanged.
  enum class Quote { None, Single, Double };
  std::vector<std::string> result;
  std::string current;
  bool started = false;
  Quote quote = Quote::None;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (quote) {
      case Quote::None:
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          if (started) result.push_back(std::exchange(current, {}));
          started = false;
        } else if (c == '"') {
          quote = Quote::Double;
          started = true;
        } else if (c == '\'') {
          quote = Quote::Single;
          started = true;
        } else {
          current += c;
          started = true;
        }
        break;
      case Quote::Single:
        if (c == '\'') {
          quote = Quote::None;
        } else {
          current += c;
        }
        break;
      case Quote::Double:
        if (c == '"') {
          std::size_t backslashes = 0;
          while (backslashes < i && line[i - 1 - backslashes] == '\\') ++backslashes;
          if (backslashes % 2 == 1) {
            if (!current.empty()) current.pop_back();
            current += '"';
          } else {
            quote = Quote::None;
          }
        } else {
          current += c;
        }
        break;
    }
  }
  if (started) result.push_back(std::move(current));
  return result;
}

std::vector<std::string> editor_custom_args(std::string_view project_path, const std::optional<std::string>& line,
                                            const std::optional<std::string>& confirmed_version,
                                            std::string_view editor_version) {
  std::vector<std::string> args = line ? split_args(*line) : std::vector<std::string>{};
  if (!confirmed_version) return args;
  // The switch only answers the question the user already answered: the
  // folder must still record the version they agreed to move away from.
  const auto on_disk = quarn_projects::reread_version_on_open(project_path);
  if (!on_disk.version || *on_disk.version != *confirmed_version) return args;
  if (!is_older_version(*confirmed_version, editor_version)) return args;
  if (std::any_of(args.begin(), args.end(), is_skip_switch)) return args;
  args.emplace_back(kSkipUpgradeDialogs);
  return args;
}

bool is_older_version(std::string_view a, std::string_view b) {
  const auto older = quarn_editor_version::parse_version(a);
  const auto newer = quarn_editor_version::parse_version(b);
  return older && newer && *older < *newer;
}

}  // namespace quarn_launch::custom_args
