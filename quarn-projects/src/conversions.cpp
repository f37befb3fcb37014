#include "conversions.hpp"

#include "quarn_store/config_dir.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::detail {

namespace qpr = quarn_project_registry;

ChainedError from_store(const quarn_store::StoreError& error) { return ChainedError::message(error.text()); }

IoFailure io_failure_of(const quarn_store::SmallFileError& error) {
  using Kind = quarn_store::SmallFileError::Kind;
  switch (error.kind) {
    case Kind::Os:
      return IoFailure::from_errno(error.os_error);
    case Kind::NotRegularFile:
      return IoFailure::with_kind(qpr::IoKind::InvalidInput, error.text());
    case Kind::TooLarge:
      return IoFailure::with_kind(qpr::IoKind::FileTooLarge, error.text());
    case Kind::InvalidUtf8:
      return IoFailure::with_kind(qpr::IoKind::InvalidData, error.text());
  }
  return IoFailure::with_kind(qpr::IoKind::Other, error.text());
}

ChainedError from_json(const quarn_store::JsonError& error) { return ChainedError(JsonFailure{error.text()}); }

std::expected<std::filesystem::path, ChainedError> config_dir() {
  auto dir = quarn_store::app_config_dir();
  if (!dir) return std::unexpected(from_store(dir.error()));
  return *dir;
}

std::expected<std::optional<std::string>, ChainedError> select_row_data(qpr::Connection& connection,
                                                                        std::string_view path) {
  auto data = qpr::select_row_data(connection, path);
  if (!data) return std::unexpected(ChainedError(data.error()));
  if (!*data) return std::optional<std::string>();
  const auto* text = std::get_if<std::string>(&**data);
  if (text == nullptr) {
    return std::unexpected(ChainedError(SqliteFailure{20, 20, std::string("Invalid column type for data at index 0")}));
  }
  return std::optional<std::string>(*text);
}

std::expected<quarn_store::Json, ChainedError> parse_record_json(std::string_view text) {
  auto parsed = quarn_store::parse_json(text);
  if (!parsed) return std::unexpected(from_json(parsed.error()));
  return std::move(*parsed);
}

}  // namespace quarn_projects::detail
