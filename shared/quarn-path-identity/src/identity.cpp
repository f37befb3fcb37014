#include <cerrno>
#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include "canonical_key.hpp"
#include "foundation/utf8.hpp"
#include "quarn_path_identity/node_path.hpp"

namespace quarn_path_identity {
namespace {

enum class Presence { Exists, Missing, Failed };

Presence presence_of(const std::string& path, struct stat& st) {
  if (::stat(path.c_str(), &st) == 0) return Presence::Exists;
  return (errno == ENOENT || errno == ENOTDIR) ? Presence::Missing : Presence::Failed;
}

}  // namespace

std::string detail::canonical_key(std::string canonical) {
  const auto parent = parent_dir(canonical);
  const std::string& dir = parent && !parent->empty() ? *parent : canonical;
  if (!is_case_sensitive_dir(dir)) return fold_lower(canonical);
  return canonical;
}

std::optional<std::string> identity_key(std::string_view path) {
  const std::string text(path);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return std::nullopt;
  if (st.st_ino != 0) return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  char* canonical = ::realpath(text.c_str(), nullptr);
  if (canonical == nullptr) return std::nullopt;
  std::string out = foundation::lossy_utf8_per_byte(canonical);
  std::free(canonical);
  return detail::canonical_key(std::move(out));
}

PathMatch text_identity(std::string_view a, std::string_view b, CaseRule rule) {
  const auto ra = resolve(a);
  const auto rb = resolve(b);
  if (ra == rb) return {true, MatchReason::SameText};
  if ((rule == CaseRule::FileSystem || rule == CaseRule::Fold) && eq_ignore_case(ra, rb)) {
    return {true, MatchReason::FoldedText};
  }
  return {false, MatchReason::Different};
}

PathMatch same_node(std::string_view a, std::string_view b, CaseRule rule) {
  const auto ra = resolve(a);
  const auto rb = resolve(b);
  if (ra == rb) return {true, MatchReason::SameText};
  const bool folded = (rule == CaseRule::FileSystem || rule == CaseRule::Fold) && eq_ignore_case(ra, rb);
  if (rule == CaseRule::Fold) return text_identity(a, b, rule);
  struct stat sa {}, sb {};
  const Presence pa = presence_of(ra, sa);
  const Presence pb = presence_of(rb, sb);
  if (pa == Presence::Failed || pb == Presence::Failed) return text_identity(a, b, rule);
  if (pa == Presence::Exists && pb == Presence::Exists) {
    if (sa.st_ino == 0 || sb.st_ino == 0) return text_identity(a, b, rule);
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return {true, MatchReason::SameNode};
    return {false, folded ? MatchReason::CaseDiffers : MatchReason::Different};
  }
  if (pa != pb && folded) return {false, MatchReason::CaseDiffers};
  return text_identity(a, b, rule);
}

}  // namespace quarn_path_identity
