#pragma once

#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quarn_store/document.hpp"

namespace quarn_store::detail {

// Wall-clock nanoseconds since the Unix epoch; 0 before the epoch.
std::uint64_t now_nanos();

std::error_code last_error();

// Documents are small; a file past this size is refused unread.
inline constexpr std::uint64_t kDocumentSizeLimit = 16ull << 20;

// Why a file that opened is no document; its error codes read "not a
// regular file" and "document too large".
enum class DocumentReadProblem { NotRegularFile = 1, TooLarge = 2 };
std::error_code make_error_code(DocumentReadProblem problem);

// Reads a whole regular file of at most kDocumentSizeLimit bytes, without
// waiting on a pipe; the error is the file-system error or the problem.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::error_code& error);

// Removes the temporaries that writers of `target` left behind when they
// were killed: names of exactly the writers' pattern, last changed more than
// `older_than` ago.
void remove_stale_temporaries(const std::filesystem::path& target, std::chrono::seconds older_than);

// One pass of the document pipeline that goes ahead after the shutdown
// quiesce: only the update restart's clean-up, which runs after teardown,
// needs it.
std::expected<void, quarn_store::StoreError> update_document_ignoring_quiesce(
    const std::filesystem::path& directory, std::string_view key, const quarn_store::Change& change);

// The store's own warnings (target "quarn_store").
void log_warning(std::string_view message);

}  // namespace quarn_store::detail
