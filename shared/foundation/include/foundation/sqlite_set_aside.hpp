#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "foundation/sqlite.hpp"

// Moving a damaged database out of the way of a fresh one while other
// programs may have it open.
namespace foundation::sqlite {

enum class SetAside : std::uint8_t {
  Moved,            // the file and its journal files carry the set-aside name now
  AlreadyReplaced,  // the path names another file than the damaged one: someone set it aside first
};

enum class SetAsideErrorKind : std::uint8_t {
  InUse,   // another connection kept the file open for the whole wait
  Failed,  // the file could not be opened, locked or renamed
};

struct SetAsideError {
  SetAsideErrorKind kind = SetAsideErrorKind::Failed;
  std::string message;  // English, names the file (and the set-aside name of a failed rename)
  std::string cause;    // the system's error text, may be empty
};

// The name a damaged file is set aside under: its path followed by
// ".corrupt-" and the wall-clock time in whole milliseconds since the epoch
// (0 before it), so later set-asides never overwrite earlier ones.
[[nodiscard]] std::filesystem::path set_aside_path(const std::filesystem::path& file);

// Moves the damaged database `file`, which had the identity `damaged` when it
// was judged, to `aside`, and its write-ahead log and index ("-wal", "-shm")
// to `aside` with the same endings, so a fresh file never replays them.
//
// The move happens only while holding SQLite's own exclusive lock of the
// file. Every connection of every program holds a share of that lock for as
// long as it has the file open in write-ahead mode, so nobody who has the
// file open can go on writing into the set-aside copy believing it live. The
// lock is waited for up to `wait`. Under it, the path must still name the
// damaged file: when another opener set it aside first, the fresh file in its
// place is left alone.
[[nodiscard]] std::expected<SetAside, SetAsideError> set_aside_damaged_file(const std::filesystem::path& file,
                                                                           const FileIdentity& damaged,
                                                                           const std::filesystem::path& aside,
                                                                           std::chrono::milliseconds wait);

}  // namespace foundation::sqlite
