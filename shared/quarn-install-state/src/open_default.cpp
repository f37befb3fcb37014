#include "quarn_install_state/database.hpp"
#include "quarn_store/config_dir.hpp"

namespace quarn_installs {

namespace install_state {

std::optional<std::filesystem::path> install_state_path() {
  auto config = quarn_store::app_config_dir();
  if (!config) return std::nullopt;
  return *config / "install-state" / "install-state.db";
}

std::expected<quarn_install_state::Connection, ReadOnlyOpenError> open_read_only() {
  const auto path = install_state_path();
  if (!path) return std::unexpected(ReadOnlyOpenError::NoConfigDir);
  return quarn_install_state::open_read_only_at(*path);
}

std::string elevated_run_hint() { return quarn_install_state::elevated_run_hint_for(install_state_path()); }

}  // namespace install_state

std::expected<quarn_install_state::Connection, InstallStateOpenError> open_install_state() {
  auto config = quarn_store::app_config_dir();
  if (!config) return std::unexpected(InstallStateOpenError{config.error().text(), false});
  return quarn_install_state::open_install_state_at(*config / "install-state" / "install-state.db");
}

std::optional<quarn_install_state::Connection> open_claims_store() {
  const auto path = install_state::install_state_path();
  if (!path) return std::nullopt;
  return quarn_install_state::open_claims_store_at(*path);
}

}  // namespace quarn_installs
