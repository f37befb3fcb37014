#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include "text.hpp"
#include <charconv>
#include <system_error>

#include "quarn_install_state/database.hpp"
#include "quarn_install_state/migrations.hpp"
#include "foundation/decimal.hpp"
#include "foundation/log.hpp"
#include "foundation/sqlite_set_aside.hpp"

namespace quarn_install_state {
namespace {

constexpr std::string_view kLogTarget = "quarn_installs::install_exec";

constexpr std::string_view kFullPragmas =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous  = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA busy_timeout = 5000;";

constexpr std::string_view kLightPragmas =
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous  = NORMAL;\n"
    "PRAGMA busy_timeout = 5000;";

// The busy time-out of the pragma script only starts with its last line, so a
// first open racing another process's first open could fail at once on the
// journal-mode switch. Setting the same time-out on the connection first makes
// every line of the script wait like every later statement.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// At most one set-aside of a damaged file in this long, across all
// programs (judged from the newest set-aside copy's name).
constexpr std::chrono::milliseconds kSetAsideInterval = std::chrono::minutes(10);

// How many times one open starts over because the file was replaced under
// it; each means another program replaced it in that very moment.
constexpr int kMaxStartOvers = 8;

namespace sqlite = foundation::sqlite;

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Creates `folder` and its missing parents with mode 0777 before the umask.
std::error_code create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error;
  if (!std::filesystem::is_directory(folder, error)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

// The file name is always a plain path (never a URI), and a read-write open
// refuses the read-only fallback SQLite would quietly take on a file it may
// not write (one left owned by root, say): that is not the open asked for.
Connection open_sqlite(const std::filesystem::path& path, sqlite::OpenMode mode, std::string* error) {
  auto connection = Connection::open(path, {.mode = mode,
                                            .busy_timeout = kBusyTimeout,
                                            .refuse_read_only_fallback = mode != sqlite::OpenMode::ReadOnly});
  if (!connection) {
    *error = connection.error().detail;
    return Connection();
  }
  return std::move(*connection);
}

// Runs the pragma script. Switching a new file to WAL needs the exclusive
// lock, and SQLite answers "database is locked" at once, without waiting,
// when another process is doing the same first open at that moment; the
// script is retried within the same 5 seconds that every other statement may
// wait, so that two programs starting together both get the file.
DatabaseResult<void> run_pragmas(const Connection& connection, std::string_view pragmas) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto done = connection.exec(pragmas);
    if (done) return {};
    if (done.error().kind != sqlite::ErrorKind::Busy || std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::move(done.error()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}


struct StoredVersion {
  bool present = false;
  std::string text;
};

// Reads the stored schema version. `table_may_be_missing` treats an absent
// schema_meta table as "no row" (the check before the schema script runs).
DatabaseResult<StoredVersion> read_version(const Connection& connection, bool table_may_be_missing) {
  if (table_may_be_missing) {
    auto probe = connection.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_meta'");
    if (!probe) return std::unexpected(std::move(probe.error()));
    auto found = probe->step();
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return StoredVersion{};
  }
  auto stmt = connection.prepare("SELECT value FROM schema_meta WHERE key = 'version'");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  StoredVersion version;
  if (*row) {
    version.present = true;
    version.text = stmt->column_text(0);
  }
  return version;
}

// The refusal text when the stored version is newer than this program's.
std::optional<std::string> newer_version_refusal(const StoredVersion& version) {
  if (!version.present) return std::nullopt;
  // The stored version reads the way every program of the family reads it:
  // an optional sign, then decimal digits only, within 64 bits.
  const auto parsed = foundation::parse_decimal_int64(version.text);
  if (!parsed || *parsed < 2) return std::nullopt;
  return text::fill("install-state.db schema version {} is newer than supported ({})", version.text,
                     kSchemaVersion);
}

DatabaseResult<void> write_version(const Connection& connection) {
  auto stmt = connection.prepare(
      "INSERT INTO schema_meta(key, value) VALUES ('version', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->bind_text(1, kSchemaVersion).run();
}

// The write-ahead log and the shared-memory index hold the same rows as the
// file itself; SQLite gives them the file's mode only when it creates them, so
// ones made before the file was tightened (or by another program) would stay
// readable by others. By now the writes above have made sure both exist.
void tighten_side_files(const std::filesystem::path& path) {
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = path.string() + suffix;
    if (::chmod(side.c_str(), 0600) != 0 && errno != ENOENT) {
      foundation::log::warn(kLogTarget,
                            text::fill("install state: could not tighten {} to 0600: {}", side, system_error_text(errno)));
    }
  }
}

// One attempt of the full open. A failure that shows the file itself is
// damaged (not a database, or a damaged page) carries the file's identity, so
// that the open can set that very file aside.
struct OpenFailure {
  quarn_installs::InstallStateOpenError error;
  std::optional<sqlite::FileIdentity> damaged;
  bool replaced = false;  // the path named another file before the open was done
};

bool shows_damage(const DatabaseError& error) {
  return error.kind == sqlite::ErrorKind::NotADatabase || error.kind == sqlite::ErrorKind::Corrupt;
}

std::expected<Connection, OpenFailure> open_once(const std::filesystem::path& path) {
  auto fail = [](std::string message, bool denied = false) {
    return std::unexpected(OpenFailure{{std::move(message), denied}, std::nullopt});
  };

  bool tighten_denied = false;
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (const std::error_code error = create_folders(folder)) {
      return fail(text::fill("cannot create {}: {}", folder.string(), error.message()),
                  error == std::errc::permission_denied || error == std::errc::operation_not_permitted);
    }
    if (::chmod(folder.c_str(), 0700) != 0) {
      const int error = errno;
      foundation::log::warn(kLogTarget, text::fill("install state: could not tighten {} to 0700: {}",
                                                    folder.string(), system_error_text(error)));
      tighten_denied = error == EACCES || error == EPERM;
    }
  }

  std::string open_error;
  Connection connection = open_sqlite(path, sqlite::OpenMode::ReadWriteCreate, &open_error);
  if (!connection) return fail(open_error, tighten_denied);
  const auto identity = connection.file_identity();
  auto fail_with = [&](const DatabaseError& error) {
    OpenFailure failure{{error.detail, false}, std::nullopt};
    if (shows_damage(error)) failure.damaged = connection.file_identity();
    failure.replaced = shows_damage(error) && !failure.damaged;
    return std::unexpected(std::move(failure));
  };

  if (auto done = run_pragmas(connection, kFullPragmas); !done) return fail_with(done.error());

  if (::chmod(path.c_str(), 0600) != 0) {
    foundation::log::warn(kLogTarget,
                          text::fill("install state: could not tighten the DB to 0600: {}", system_error_text(errno)));
  }

  // A file that a newer program has raised to a later version is refused
  // before the schema script or any migration touches it: rewriting its
  // tables and then refusing it would leave the newer program a file it did
  // not shape.
  auto early = read_version(connection, /*table_may_be_missing=*/true);
  if (!early) return fail_with(early.error());
  if (auto refusal = newer_version_refusal(*early)) return fail(*refusal);

  if (auto done = connection.exec(schema_sql()); !done) return fail_with(done.error());

  migrations::run_migrations(connection, schema_sql(), migrations_manifest(), [](std::string_view message) {
    foundation::log::warn(kLogTarget, text::fill("install state migrations: {}", message));
  });

  // Read again: another process may have raised the version meanwhile.
  auto version = read_version(connection, /*table_may_be_missing=*/false);
  if (!version) return fail_with(version.error());
  if (auto refusal = newer_version_refusal(*version)) return fail(*refusal);

  if (auto written = write_version(connection); !written) return fail_with(written.error());
  tighten_side_files(path);

  // Having read the file, the connection holds its share of the file's lock
  // for as long as it is open, so nobody sets the file aside under it from
  // now on; an open that raced a set-aside shows the path naming another
  // file, and starts over on that one.
  if (!identity || connection.file_identity() != identity) {
    return std::unexpected(OpenFailure{{"install-state.db was replaced while it was opened", false}, std::nullopt, true});
  }
  return connection;
}

// The newest set-aside of `path` by the time in its name, if any.
bool still_names(const std::filesystem::path& path, const sqlite::FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return sqlite::FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} ==
         identity;
}

std::optional<std::int64_t> newest_set_aside_millis(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + ".corrupt-";
  std::optional<std::int64_t> newest;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view stamp = std::string_view(name).substr(prefix.size());
    std::int64_t millis = 0;
    const auto [end, parsed] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), millis);
    if (parsed != std::errc() || end != stamp.data() + stamp.size()) continue;  // its -wal, -shm or a stranger
    if (!newest || millis > *newest) newest = millis;
  }
  return newest;
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace

std::expected<Connection, quarn_installs::InstallStateOpenError> open_install_state_at(
    const std::filesystem::path& path) {
  using quarn_installs::InstallStateOpenError;
  bool set_aside = false;
  for (int start_overs = 0;; ++start_overs) {
    auto opened = open_once(path);
    if (opened) return std::move(*opened);
    OpenFailure& failure = opened.error();
    if (start_overs >= kMaxStartOvers || (!failure.damaged && !failure.replaced)) {
      return std::unexpected(std::move(failure.error));
    }
    if (!failure.damaged) continue;  // replaced meanwhile: open what is there now

    const std::string& detail = failure.error.message;
    const std::string what_to_do =
        "; close every Vorna program, move " + path.string() + " out of the way and try again";
    if (set_aside) {
      return std::unexpected(InstallStateOpenError{
          text::fill("{} is still damaged after setting it aside ({}){}", path.string(), detail, what_to_do)});
    }
    // A file that keeps breaking is not set aside over and over: each copy
    // would hold what little was left, and a program that keeps writing
    // garbage would never be noticed.
    // Another opener may have set this very file aside since it was judged
    // damaged: then the set-aside seen is that one, and the fresh file is
    // opened instead of refused.
    if (!still_names(path, *failure.damaged)) continue;
    if (const auto newest = newest_set_aside_millis(path); newest && now_millis() - *newest < kSetAsideInterval.count()) {
      return std::unexpected(InstallStateOpenError{text::fill(
          "{} is damaged ({}) and was already set aside less than {} minutes ago{}", path.string(), detail,
          std::chrono::duration_cast<std::chrono::minutes>(kSetAsideInterval).count(), what_to_do)});
    }
    const std::filesystem::path aside = sqlite::set_aside_path(path);
    auto moved = sqlite::set_aside_damaged_file(path, *failure.damaged, aside, kBusyTimeout);
    if (!moved) {
      std::string reason = moved.error().message;
      if (!moved.error().cause.empty()) reason += ": " + moved.error().cause;
      return std::unexpected(InstallStateOpenError{text::fill("{} is damaged ({}) and could not be set aside ({}){}",
                                                              path.string(), detail, reason, what_to_do)});
    }
    if (*moved == sqlite::SetAside::Moved) {
      foundation::log::warn(kLogTarget, text::fill("install state: set aside the damaged {} as {} ({}); starting a new one",
                                                    path.string(), aside.string(), detail));
      set_aside = true;
    }
  }
}

std::optional<Connection> open_claims_store_at(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty() && create_folders(folder)) return std::nullopt;
  std::string error;
  Connection connection = open_sqlite(path, sqlite::OpenMode::ReadWriteCreate, &error);
  if (!connection) return std::nullopt;
  if (!run_pragmas(connection, kLightPragmas)) return std::nullopt;
  if (!connection.exec(schema_sql())) return std::nullopt;
  return connection;
}

std::expected<Connection, quarn_installs::install_state::ReadOnlyOpenError> open_read_only_at(
    const std::filesystem::path& path) {
  using quarn_installs::install_state::ReadOnlyOpenError;
  struct stat info {};
  const bool unreadable = ::stat(path.c_str(), &info) == 0 || errno == EACCES;
  std::string error;
  Connection connection = open_sqlite(path, sqlite::OpenMode::ReadOnly, &error);
  if (!connection) return std::unexpected(unreadable ? ReadOnlyOpenError::Unreadable : ReadOnlyOpenError::Missing);
  return connection;
}

std::string elevated_run_hint_for(const std::optional<std::filesystem::path>& path) {
  std::string folder = "the install-state directory";
  if (path && path->has_parent_path()) folder = path->parent_path().string();
  return text::fill(
      "An earlier elevated (sudo) run can leave {} owned by root. Restore your own ownership of it, then restart "
      "the Quarn.",
      folder);
}

}  // namespace quarn_install_state
