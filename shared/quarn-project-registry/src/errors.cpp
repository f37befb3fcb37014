#include "quarn_project_registry/errors.hpp"

#include <cstring>

#include "foundation/sqlite.hpp"

namespace quarn_project_registry {

std::string SqliteFailure::code_text() const {
  return "Error code " + std::to_string(extended_code) + ": " + foundation::sqlite::description(extended_code);
}

std::string SqliteFailure::text() const { return message ? *message : code_text(); }

IoFailure IoFailure::from_errno(int error) { return IoFailure{error, IoKind::Os, {}}; }

IoFailure IoFailure::with_kind(IoKind kind, std::string message) {
  return IoFailure{0, kind, std::move(message)};
}

bool IoFailure::is_not_found() const {
  return os_error == ENOENT || (os_error == 0 && kind == IoKind::NotFound);
}

std::string IoFailure::text() const {
  if (os_error != 0) {
    return std::string(std::strerror(os_error)) + " (os error " + std::to_string(os_error) + ")";
  }
  return message;
}

RegistryError RegistryError::io(IoFailure failure) { return {RegistryErrorKind::Io, std::move(failure)}; }

RegistryError RegistryError::sqlite(SqliteFailure failure) {
  return {RegistryErrorKind::Sqlite, std::move(failure)};
}

std::string RegistryError::text() const {
  return std::visit([](const auto& f) { return f.text(); }, failure);
}

std::string RegistryError::full_text() const {
  std::string out = text() + ": " + text();
  if (const auto* s = sqlite_failure()) out += ": " + s->code_text();
  return out;
}

}  // namespace quarn_project_registry
