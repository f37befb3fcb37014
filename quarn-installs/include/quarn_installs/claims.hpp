#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "quarn_install_state/connection.hpp"

// Claims on files of the shared download folder (`file_claims` of
// install-state.db): a row says that a process still needs a path. A claim
// counts only while its process lives; a file another live process claims is
// never adopted, deleted or written under its name. Claim work never stops a
// download: when the claims cannot be used, the caller goes on unclaimed.
namespace quarn_installs {

// How long a claim waits for another process's write lock.
inline constexpr std::chrono::milliseconds kClaimBusyTimeout{5000};
// How many names of a numbered series a claim tries.
inline constexpr int kClaimCandidates = 10000;

// The text under which a path is claimed: its bytes as UTF-8, each invalid
// sequence replaced.
std::string claim_text(const std::filesystem::path& path);

// The paths other live processes claim, under any source.
[[nodiscard]] quarn_install_state::DatabaseResult<std::set<std::string>> files_claimed_by_others(
    const quarn_install_state::Connection& connection, std::int64_t own_pid);

// Claims the path, or the first numbered variant of it that neither another
// live process nor another download of this one claims. Gives the path back
// unclaimed when the claims cannot be used or every candidate is taken.
std::filesystem::path claim_download_file(const std::filesystem::path& path,
                                          std::chrono::milliseconds busy_timeout = kClaimBusyTimeout);

// A claimed numbered variant (never the path itself) whose partial file does
// not exist: for a download that starts over under a new name.
std::filesystem::path claim_fresh_download_file(const std::filesystem::path& path);

// Writes the claim again with the current time; errors are ignored.
void refresh_file_claim(const std::filesystem::path& path);

// Drops this process's claim on the path; errors are ignored.
void drop_file_claim(const std::filesystem::path& path);

}  // namespace quarn_installs
