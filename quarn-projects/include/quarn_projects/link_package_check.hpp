#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Whether a project already has a package at the version a deep link asks
// for. The check is permissive: whenever the project's pin cannot be read or
// understood, the link goes through.
namespace quarn_projects::project_manifest {

// Forward the link now: the project satisfies the request, or nobody can tell.
struct AllowForward {
  friend bool operator==(const AllowForward&, const AllowForward&) = default;
};
// Neither the manifest nor the lock file names a usable version.
struct Unresolved {
  friend bool operator==(const Unresolved&, const Unresolved&) = default;
};
// The project's version text of the package, whose floor is below the request.
struct Outdated {
  std::string version;
  friend bool operator==(const Outdated&, const Outdated&) = default;
};
using LinkPackageCheck = std::variant<AllowForward, Unresolved, Outdated>;

// Reads the manifest and, for packages that come in only through others, the
// lock file. Never fails; what it cannot read it logs and lets through.
[[nodiscard]] LinkPackageCheck check_link_package_version(const std::filesystem::path& project, std::string_view name,
                                                          std::string_view requested);

// True when the lowest version the pin (a version or a range: "||"
// alternatives, hyphen ranges, comparators, caret, tilde, wildcards) admits
// is at least `requested`, or when that floor cannot be told.
[[nodiscard]] bool pin_floor_satisfies(std::string_view pin, std::string_view requested);
// Trimmed, one leading "v" off, cut before the first "+" and then the first "-".
[[nodiscard]] std::string core_version(std::string_view text);
// "1" is 1.0.0, "1.2" 1.2.0, "1.x" 1.0.0, "1.2.*" 1.2.0; a full version comes
// back as it is; anything else is none.
[[nodiscard]] std::optional<std::string> complete_partial_version(std::string_view text);

}  // namespace quarn_projects::project_manifest
