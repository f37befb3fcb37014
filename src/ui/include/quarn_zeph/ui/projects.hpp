#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Checks and orderings of the projects page and its row menu.
namespace quarn_zeph::ui::projects {

// A locale's text ordering (case and accents as people read them).
class TextCollator {
 public:
  ~TextCollator();
  TextCollator(const TextCollator&) = delete;
  TextCollator& operator=(const TextCollator&) = delete;
  [[nodiscard]] std::weak_ordering compare(std::string_view a, std::string_view b) const;

  struct Impl;
  explicit TextCollator(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// None when the locale's collation data cannot be loaded; callers then
// compare texts byte-wise.
[[nodiscard]] std::unique_ptr<TextCollator> make_collator(std::string_view locale);

// What the branch column sorts by; the branch has its leading "/" removed
// and exists only for projects bound to source control.
struct BranchSortKey {
  std::optional<std::string> branch;
  std::string title;
};

// Non-empty branches first, then by branch, then non-empty titles first,
// then by title; byte-wise without a collator.
[[nodiscard]] std::weak_ordering compare_by_branch(const TextCollator* collator, const BranchSortKey& a,
                                                   const BranchSortKey& b);

}  // namespace quarn_zeph::ui::projects

namespace quarn_zeph::ui::projects::rows {

// The oldest editor that can link a project to the cloud.
inline constexpr std::string_view kCloudLinkMinimumVersion = "2018.4.36f1";

// True when the version is known, parses and is not older than the minimum.
[[nodiscard]] bool supports_cloud_link(const std::optional<std::string>& editor_version);
// True when the cloud link entry must be disabled: the project is open in an
// editor, or its editor cannot link.
[[nodiscard]] bool cloud_link_unavailable(bool open_in_editor, const std::optional<std::string>& editor_version);

}  // namespace quarn_zeph::ui::projects::rows

namespace quarn_zeph::ui::dialogs {

// Adds to `locked` every path whose project an editor holds open; the others are dropped.
void collect_locked_project_paths(std::vector<std::string> paths, std::set<std::string>& locked);

}  // namespace quarn_zeph::ui::dialogs

namespace quarn_zeph {

// Each path with the check's answer for it, in the order given.
[[nodiscard]] std::vector<std::pair<std::string, bool>> pair_paths_with_check(std::vector<std::string> paths,
                                                                               bool (*check)(std::string_view path));

}  // namespace quarn_zeph
