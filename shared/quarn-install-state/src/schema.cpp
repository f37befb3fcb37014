#include "quarn_install_state/database.hpp"

namespace quarn_install_state {
namespace {

// Other programs open this file with the same text; column declarations and
// check lists are part of the shared format and must stay exactly as they
// are. Widening a check list or adding a column also needs a manifest entry,
// because IF NOT EXISTS never touches a table that is already there.
constexpr std::string_view kSchema =
    R"(-- Cross-process install and download coordination state, one file per user.
-- Every program of the family that downloads or installs editors opens it at
-- the same time, in WAL mode, so that one process can read while another writes.

-- writer_kind names the program that wrote a row: 'quarn' for the older
-- desktop program, 'quarn-native' for this program (its install slot rows and
-- its download rows), 'cli' for the standalone command-line tool. The column is
-- nullable and additive: older builds neither read nor write it, so adding it
-- does not raise the schema_meta version. NULL means the row was written before
-- the column existed; readers then take the command-line tool as the author
-- (the only external writer of that time) and never guess another kind.
-- IF NOT EXISTS never changes an existing table, so older files receive the
-- column through the add_writer_kind_column entry of the migrations manifest,
-- which every program applies; the declaration here must stay textually
-- identical to that entry.
CREATE TABLE IF NOT EXISTS downloads (
  uid          TEXT PRIMARY KEY,
  version      TEXT NOT NULL,
  arch         TEXT,
  modules_json TEXT NOT NULL DEFAULT '[]',
  state        TEXT NOT NULL CHECK(state IN ('queued','downloading','complete','failed','cancelled')),
  bytes_total  INTEGER NOT NULL DEFAULT 0,
  bytes_done   INTEGER NOT NULL DEFAULT 0,
  pid          INTEGER,
  started_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL,
  error_code   TEXT,
  error_msg    TEXT,
  writer_kind  TEXT CHECK(writer_kind IN ('quarn','quarn-native','cli'))
);

CREATE INDEX IF NOT EXISTS downloads_state_idx ON downloads(state);

-- The single-row installs table allows at most one active install across all
-- processes: the primary key and its check make a second writer's plain insert
-- fail with a constraint error. An install of one editor blocks every other
-- process from installing another editor at the same time, as the operating
-- system's installer service does on other platforms; the lock is not to be
-- widened to a per-editor lock. Both tables that carry writer_kind are listed
-- in the same manifest entry and migrate together.
CREATE TABLE IF NOT EXISTS installs (
  rowid        INTEGER PRIMARY KEY CHECK(rowid = 1),
  uid          TEXT NOT NULL,
  version      TEXT NOT NULL,
  modules_json TEXT NOT NULL DEFAULT '[]',
  phase        TEXT NOT NULL CHECK(phase IN ('queued','installing')),
  pid          INTEGER NOT NULL,
  started_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL,
  writer_kind  TEXT CHECK(writer_kind IN ('quarn','quarn-native','cli'))
);

-- file_claims lists download-folder files that a process's pending work
-- (queued, active or paused downloads; queued, active or retryable installs)
-- still references. A peer consults it before its download-reuse fast path
-- adopts or sweeps a file: a claimed file will be deleted by its owner's
-- clean-up after the install, so adopting it elsewhere would recreate the
-- shared-module race (a file deleted under the adopter, "no such file").
-- 'downloads' and 'installs' rows are replaced wholesale by their manager's
-- publishes; 'reservations' rows are inserted and deleted per path while a
-- reuse adoption is in flight. Readers ignore rows whose owner is no longer
-- alive. The table is additive and does not raise the schema_meta version,
-- because a raised version would make older builds refuse the whole file and
-- lose install-slot coordination. Whenever the source check is widened, the
-- widen_file_claims_reservation_check manifest entry changes with it.
CREATE TABLE IF NOT EXISTS file_claims (
  pid        INTEGER NOT NULL,
  source     TEXT NOT NULL CHECK(source IN ('downloads','installs','reservations')),
  path       TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (pid, source, path)
);

CREATE TABLE IF NOT EXISTS schema_meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)";

constexpr std::string_view kManifest = R"json({
  "migrations": [
    {
      "id": "widen_file_claims_reservation_check",
      "op": "rebuild_table",
      "table": "file_claims",
      "detectMissingText": "'reservations'",
      "copyColumns": ["pid", "source", "path", "updated_at"]
    },
    {
      "id": "add_writer_kind_column",
      "op": "add_column",
      "tables": ["downloads", "installs"],
      "column": "writer_kind",
      "type": "TEXT",
      "check": "writer_kind IN ('quarn','quarn-native','cli')"
    }
  ]
}
)json";

}  // namespace

std::string_view schema_sql() { return kSchema; }
std::string_view migrations_manifest() { return kManifest; }

}  // namespace quarn_install_state
