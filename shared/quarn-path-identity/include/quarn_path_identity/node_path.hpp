#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Whether two path texts name the same file-system node, and a stable key
// that stands for the node a path leads to. Plain functions over texts.
namespace quarn_path_identity {

enum class CaseRule : unsigned char { Exact = 0, FileSystem = 1, Fold = 2 };

enum class MatchReason : unsigned char { SameText = 0, SameNode = 1, FoldedText = 2, CaseDiffers = 3, Different = 4 };

struct PathMatch {
  bool matched = false;
  MatchReason reason = MatchReason::Different;
  bool operator==(const PathMatch&) const = default;
};

// Joins the texts from the last to the first until an absolute one is
// taken (the working folder goes in front otherwise) and normalises the
// result with the POSIX rules of a path module: "." and empty segments
// dropped, ".." removing the segment before it.
[[nodiscard]] std::string resolve(std::span<const std::string_view> segments);
[[nodiscard]] std::string resolve(std::string_view path);
[[nodiscard]] std::string normalize_string(std::string_view path, bool allow_above_root);
[[nodiscard]] std::optional<std::string> parent_dir(std::string_view path);
[[nodiscard]] std::string normalize_drive_letter(std::string_view path);
[[nodiscard]] bool same_path_text(std::string_view a, std::string_view b);
// The ordinary form of an extended-length Windows path; nothing for any other text.
[[nodiscard]] std::optional<std::string> strip_verbatim_prefix(std::string_view path);

[[nodiscard]] char32_t simple_uppercase(char32_t c);
[[nodiscard]] char32_t simple_lowercase(char32_t c);
[[nodiscard]] bool eq_ignore_case(std::string_view a, std::string_view b);
[[nodiscard]] std::string fold_lower(std::string_view text);

struct SwappedCase {
  std::string text;
  bool changed = false;  // at least one ASCII letter was swapped
};
[[nodiscard]] SwappedCase swap_ascii_case(std::string_view text);

// The path itself when it is a directory, else its nearest ancestor that is.
[[nodiscard]] std::string nearest_existing_dir(std::string_view path);
// Whether the directory tells names apart by letter case: true also when it
// cannot be told. Looks at up to eight existing names, then at a probe file.
[[nodiscard]] bool probe_case_sensitivity(std::string_view dir);
// The probe's verdict for the nearest existing directory, measured once per
// directory for the life of the process.
[[nodiscard]] bool is_case_sensitive_dir(std::string_view path);
// True when the directory holding the path's last component ignores case.
[[nodiscard]] bool is_case_insensitive(std::string_view path);

// "<device>:<inode>" of the node the path leads to (links followed), or the
// canonical path (lower-cased in a directory that ignores case) when the
// file system reports inode 0; nothing when the path's status cannot be read.
[[nodiscard]] std::optional<std::string> identity_key(std::string_view path);

[[nodiscard]] PathMatch same_node(std::string_view a, std::string_view b, CaseRule rule);
[[nodiscard]] PathMatch text_identity(std::string_view a, std::string_view b, CaseRule rule);

}  // namespace quarn_path_identity
