#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_releases_core/model.hpp"

// Adding modules to an editor that is already installed: the release put on
// the download queue for them, made only when the program can download and
// place every module that the choice brings along by itself.
namespace quarn_installs {

// Whether every module that `selected` brings along (leaving out those the
// editor already has and the user did not choose) has a usable download: a
// safe file name with one of the extensions xz, po, pkg or zip, an integrity
// value that reads as a digest, a positive size, a destination, and a
// placement the module installer accepts. A module without a url passes only
// as a group of sub-modules. False for an empty choice or an unknown id.
[[nodiscard]] bool modules_downloadable(const std::vector<quarn_releases_core::model::Module>& modules,
                                        const std::vector<std::string>& selected,
                                        const std::set<std::string>& present);

// A release of `version` with one download for LINUX and `architecture`
// carrying the whole module tree, everything else at its default; nothing
// when modules_downloadable says no.
[[nodiscard]] std::optional<quarn_releases_core::model::Release> modules_release(
    const std::string& version, const std::string& architecture,
    const std::vector<quarn_releases_core::model::Module>& modules, const std::vector<std::string>& selected,
    const std::set<std::string>& present);

}  // namespace quarn_installs
