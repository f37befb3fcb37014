#include "quarn_editors/requested_version.hpp"

#include <algorithm>

#include "foundation/unicode_space.hpp"
#include "quarn_editor_version/editor_version.hpp"

namespace quarn_editors {
namespace {

bool is_final(std::string_view version) {
  const auto parsed = quarn_editor_version::parse_version(version);
  return parsed && parsed->letter == U'f';
}

void add_once(std::vector<std::string>& list, const std::string& version) {
  if (std::find(list.begin(), list.end(), version) == list.end()) list.push_back(version);
}

}  // namespace

std::optional<std::string> newest_version(const std::vector<std::string>& versions, bool final_only) {
  std::optional<std::string> newest;
  for (const std::string& version : versions) {
    if (final_only && !is_final(version)) continue;
    if (!newest || quarn_editor_version::compare_versions(version, *newest) < 0) newest = version;
  }
  return newest;
}

std::string resolve_requested_version(std::string_view requested, const std::vector<InstalledEditor>& installed) {
  const std::string wanted = quarn_editor_version::expand_short_major(foundation::trim_unicode_space(requested));
  if (quarn_editor_version::parse_version(wanted)) return wanted;
  const auto listed = [&](const InstalledEditor& editor) { return editor.version == wanted; };
  if (std::any_of(installed.begin(), installed.end(), listed)) return wanted;

  std::vector<std::string> matching, matching_x86;
  for (const InstalledEditor& editor : installed) {
    const std::string& version = editor.version;
    if (!version.starts_with(wanted)) continue;
    if (version.size() > wanted.size()) {
      const char next = version[wanted.size()];
      if (next >= '0' && next <= '9') continue;
    }
    if (!quarn_editor_version::parse_version(version)) continue;
    add_once(matching, version);
    if (editor.architecture.value_or("x86_64") == "x86_64") add_once(matching_x86, version);
  }
  const std::vector<std::string>& pool = matching_x86.empty() ? matching : matching_x86;
  return newest_version(pool, true).or_else([&] { return newest_version(pool, false); }).value_or(wanted);
}

}  // namespace quarn_editors
