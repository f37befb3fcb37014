#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "dir_listing.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/lock.hpp"
#include "store_internal.hpp"

namespace quarn_store {
namespace {

std::atomic<bool>& quiesce_switch() {
  static std::atomic<bool> quiesced{false};
  return quiesced;
}

StoreError error_of(StoreErrorKind kind, std::string message, std::error_code cause = {}) {
  return StoreError{kind, std::move(message), cause};
}

// mkdir -p with default permissions; failures surface later, at the lock.
void create_directory_quietly(const std::filesystem::path& directory) {
  if (directory.empty() || ::mkdir(directory.c_str(), 0777) == 0 || errno == EEXIST) return;
  if (errno != ENOENT) return;
  create_directory_quietly(directory.parent_path());
  ::mkdir(directory.c_str(), 0777);
}

bool has_repair_backup(const std::filesystem::path& path) {
  if (!path.has_filename()) return false;
  const std::string file_name = path.filename().string();
  if (!foundation::is_valid_utf8(file_name)) return false;
  bool found = false;
  detail::for_each_entry(path.parent_path(), [&](std::string_view name) {
    found = is_repair_backup_name(file_name, name);
    return found;
  });
  return found;
}

// Copies a malformed document aside, unless an identical copy exists. The
// document itself stays until the new value replaces it.
std::optional<StoreError> set_aside_malformed(const std::filesystem::path& path, std::string_view key) {
  if (has_identical_set_aside_copy(path)) return std::nullopt;
  const auto name = corrupt_name(path);
  if (!name) return error_of(StoreErrorKind::SetAside, "no free name to set aside the malformed " + std::string(key));
  std::error_code error;
  std::filesystem::copy_file(path, *name, std::filesystem::copy_options::none, error);
  if (error) {
    return error_of(StoreErrorKind::SetAside,
                    "failed to set aside the malformed " + std::string(key) + " before replacing it", error);
  }
  return std::nullopt;
}

std::expected<void, StoreError> run_pass(const std::filesystem::path& directory, std::string_view key,
                                         const Change& change, bool honour_quiesce = true) {
  create_directory_quietly(directory);
  auto lock = lock_document(directory, key);
  if (!lock) return std::unexpected(std::move(lock.error()));

  const std::string name(key);
  if (honour_quiesce && writes_quiesced()) {
    return std::unexpected(
        error_of(StoreErrorKind::Quiesced, "blob writes are quiesced for shutdown; refusing to write " + name));
  }
  const std::filesystem::path path = document_path(directory, key);
  if (restore_repair_backup(path) == RestoreOutcome::NotRestored) {
    return std::unexpected(error_of(StoreErrorKind::RepairBackup,
                                    "could not restore " + name + " from its repair backup; leaving it untouched"));
  }

  DocumentRead read = read_document_file(path);
  std::optional<Json> current;
  switch (read.kind) {
    case DocumentRead::Kind::Failed:
      return std::unexpected(error_of(StoreErrorKind::Read,
                                      "could not read " + name + " before writing it (" +
                                          std::string(error_kind_name(read.error.cause)) + "); leaving it untouched",
                                      read.error.cause));
    case DocumentRead::Kind::Absent:
      break;
    case DocumentRead::Kind::Present: current = std::move(*read.value); break;
    case DocumentRead::Kind::Malformed:
      break;
  }

  // A reader takes the later of two repeated members; rewriting would keep
  // only that one and silently drop what the user wrote first.
  if (key == "user-settings" && read.kind == DocumentRead::Kind::Present) {
    std::error_code error;
    if (const auto bytes = detail::read_whole_file(path, error); bytes && has_repeated_key(*bytes)) {
      detail::log_warning(name + ".json repeats a key; refusing to rewrite it until that is fixed");
      return std::unexpected(error_of(StoreErrorKind::RepeatedKey, name + " repeats a key; leaving it untouched"));
    }
  }

  if (read.kind == DocumentRead::Kind::Malformed) {
    if (auto failed = set_aside_malformed(path, key)) return std::unexpected(std::move(*failed));
  }

  ChangeResult changed = change(std::move(current));
  if (!changed) return std::unexpected(std::move(changed.error()));
  if (!changed->has_value()) return {};

  if (auto written = write_file_atomically(path, serialize_document(**changed)); !written) {
    return std::unexpected(error_of(StoreErrorKind::Write, "failed to write " + name, written.error().cause));
  }
  return {};
}

}  // namespace

void quiesce_writes() { quiesce_switch().exchange(true); }
bool writes_quiesced() { return quiesce_switch().load(); }

DocumentRead read_document(const std::filesystem::path& directory, std::string_view key) {
  const std::filesystem::path path = document_path(directory, key);
  DocumentRead read = read_document_file(path);
  if (read.kind != DocumentRead::Kind::Absent || !has_repair_backup(path)) return read;

  auto lock = lock_document(directory, key);
  if (!lock) {
    return DocumentRead{DocumentRead::Kind::Failed, {}, error_of(lock.error().kind, lock.error().message)};
  }
  if (restore_repair_backup(path) == RestoreOutcome::NotRestored) {
    return DocumentRead{DocumentRead::Kind::Failed, {},
                        error_of(StoreErrorKind::RepairBackup, "repair backup could not be restored")};
  }
  return read_document_file(path);
}

std::optional<Json> read_document_value(const std::filesystem::path& directory, std::string_view key) {
  DocumentRead read = read_document(directory, key);
  if (!read.present()) return std::nullopt;
  return std::move(*read.value);
}

std::optional<Json> get_document_field(std::string_view key, std::string_view field) {
  const auto directory = app_config_dir();
  if (!directory) return std::nullopt;
  const std::optional<Json> value = read_document_value(*directory, key);
  if (!value) return std::nullopt;
  const Json* member = find_member(*value, field);
  if (member == nullptr) return std::nullopt;
  return *member;
}

std::expected<void, StoreError> update_document(const std::filesystem::path& directory, std::string_view key,
                                                const Change& change) {
  return run_pass(directory, key, change);
}

std::expected<void, StoreError> update_document(std::string_view key, const Change& change) {
  const auto directory = app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  return run_pass(*directory, key, change);
}

std::expected<void, StoreError> write_document(const std::filesystem::path& directory, std::string_view key,
                                               Json value) {
  return run_pass(directory, key, [&](std::optional<Json>) -> ChangeResult { return std::move(value); });
}

std::expected<void, StoreError> detail::update_document_ignoring_quiesce(const std::filesystem::path& directory,
                                                                        std::string_view key, const Change& change) {
  return run_pass(directory, key, change, false);
}

void write_bool_document(std::string_view key, bool value) {
  const auto directory = app_config_dir();
  if (!directory) return;
  (void)write_document(*directory, key, Json(value));
}

bool get_bool(std::string_view key, bool fallback) {
  const auto directory = app_config_dir();
  if (!directory) return fallback;
  const std::optional<Json> value = read_document_value(*directory, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace quarn_store
