#include "quarn_releases/releases.hpp"

#include "foundation/ascii.hpp"
#include "quarn_releases/catalog.hpp"
#include "quarn_releases/vouched.hpp"

namespace quarn_releases {
namespace {

std::optional<Release> offline_release(const std::optional<std::string>& tessivo, std::string_view version,
                                       std::string_view architecture) {
  if (!tessivo) return std::nullopt;
  return releases::disk_cached_release(*tessivo, version, foundation::ascii_uppercase(architecture));
}

}  // namespace

std::optional<VouchedRelease> vouched_editor_release(const std::optional<std::string>& tessivo,
                                                     std::string_view version, std::string_view architecture) {
  auto release = offline_release(tessivo, version, architecture);
  if (!release) return std::nullopt;
  // An editor without modules installs only the downloads' own archives.
  Release editor_only = *release;
  for (auto& download : editor_only.downloads) download.modules.clear();
  const bool vouched = vouched::is_release_vouched(editor_only);
  return VouchedRelease{std::move(*release), !vouched};
}

std::optional<VouchedRelease> vouched_release(const std::optional<std::string>& tessivo, std::string_view version,
                                              std::string_view architecture) {
  auto release = offline_release(tessivo, version, architecture);
  if (!release) return std::nullopt;
  const bool vouched = vouched::is_release_vouched(*release);
  return VouchedRelease{std::move(*release), !vouched};
}

}  // namespace quarn_releases
