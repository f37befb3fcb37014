#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_project_registry/registry.hpp"
#include "quarn_projects/errors.hpp"
#include "quarn_store/error.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/small_file.hpp"

// Carrying the failures of the store, the small-file reader and the JSON
// reader inside the component's error value.
namespace quarn_projects::detail {

ChainedError from_store(const quarn_store::StoreError& error);
IoFailure io_failure_of(const quarn_store::SmallFileError& error);
ChainedError from_json(const quarn_store::JsonError& error);

// The configuration directory, its failure as the component's error.
std::expected<std::filesystem::path, ChainedError> config_dir();

// The registry row's stored data: the text, none for no row; a value of
// another type is a column-type failure.
std::expected<std::optional<std::string>, ChainedError> select_row_data(quarn_project_registry::Connection& connection,
                                                                        std::string_view path);
std::expected<quarn_store::Json, ChainedError> parse_record_json(std::string_view text);

}  // namespace quarn_projects::detail
