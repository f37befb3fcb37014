#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_auth_broker_client/client.hpp"
#include "vorna_elf_signature/elf.hpp"
#include "vorna_elf_signature/keys.hpp"

// Which process listens on the broker socket, and what its executable's
// signature says. Every problem becomes a verdict, never an error.
namespace quarn_auth_broker_client {

enum class VerdictKind : std::uint8_t { Signed, Unsigned, Invalid, UnknownKey, RevokedKey, Unverifiable };
enum class PinMechanism : std::uint8_t { None, Pidfd, StartTime };

struct MapsOutcome {
  enum class State : std::uint8_t { NotChecked, Pass, Fail };
  State state = State::NotChecked;
  std::string reason;  // for Fail
  bool operator==(const MapsOutcome&) const = default;
};

struct PeerVerdict {
  VerdictKind kind = VerdictKind::Unverifiable;
  std::string reason;
  std::optional<std::string> key;      // 32 lower-case hex digits
  std::optional<std::string> product;
  PinMechanism mechanism = PinMechanism::None;
  MapsOutcome maps;
  bool process_identified = false;
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> command_name;
  bool hardened = false;
};

enum class TrustAnchor : std::uint8_t { RootProvisioned, Signature, None };

struct TrustDecision {
  TrustAnchor anchor = TrustAnchor::None;
  PeerVerdict verdict;
  bool would_trust = false;
};

std::string_view verdict_word(VerdictKind kind);
// "verdict=... reason=\"...\" key=... product=... mechanism=... maps=..."
std::string verdict_text(const PeerVerdict& verdict);
// "anchor=... <verdict text> wouldTrust=true|false"
std::string decision_text(const TrustDecision& decision);

// The signature check of an executable given by an open descriptor.
struct ExecutableSignatureVerdict {
  enum class Kind : std::uint8_t { Signed, Unsigned, Invalid, UnknownKey, RevokedKey, TooLarge, Unreadable };
  enum class InvalidReason : std::uint8_t { PayloadInvalid, ElfInvalid, SignatureMismatch, ProductNotAllowed };
  Kind kind = Kind::Unsigned;
  InvalidReason invalid_reason = InvalidReason::ElfInvalid;
  std::string detail;  // the reader's error (PayloadInvalid, ElfInvalid), or the I/O error (Unreadable)
  std::array<std::uint8_t, 16> key_id{};                   // Signed
  std::optional<vorna_elf_signature::payload::Payload> payload;  // Signed
  std::optional<std::array<std::uint8_t, 32>> digest;     // all but TooLarge and Unreadable
  std::uint64_t file_size = 0;                             // TooLarge
};

// Files above this size are not examined.
inline constexpr std::uint64_t kMaxExaminedExecutable = 2147483648ull;

// Reads the file through the descriptor with positioned reads only: its file
// position never moves and it is never closed. Never fails: every problem is
// a verdict.
ExecutableSignatureVerdict verify_executable_signature(int fd,
                                                       const std::vector<vorna_elf_signature::TrustedSignerKey>& keys);

// The 64-byte ELF64 section headers of a section header table, little-endian,
// in table order; a trailing partial entry is not a header.
std::vector<vorna_elf_signature::elf::SectionHeader> collect_section_headers(std::span<const std::uint8_t> table);

// The device number of a memory file, probed once per process.
std::optional<dev_t> memfd_device();

// The text of a Unix socket address's path bytes, up to the first NUL.
std::string socket_address_path(std::string_view path_bytes);

namespace linux_peer {

// Peer credentials, pidfd and address of a connected socket.
class LinuxPeerInspector final : public PeerInspector {
 public:
  std::optional<PeerInfo> inspect(int socket_fd) const override;
};

PeerVerdict inspect_process(std::int32_t pid, int pidfd, const std::vector<vorna_elf_signature::TrustedSignerKey>& keys);
// A reason word, or nothing when the file passes.
std::optional<std::string> check_executable_file(int fd, std::uint64_t start_time_ticks);
std::optional<std::string> scan_maps(std::string_view maps, unsigned major, unsigned minor, ino_t inode);
PeerVerdict verdict_from_signature(const ExecutableSignatureVerdict& signature, PinMechanism mechanism);
// The start time (field 22) and the command name of a stat line.
std::optional<std::uint64_t> stat_start_time(std::string_view stat_line);
std::optional<std::string> stat_command_name(std::string_view stat_line);

}  // namespace linux_peer

// Whether the process behind the broker socket would be trusted.
TrustDecision broker_trust_decision(const std::vector<vorna_elf_signature::TrustedSignerKey>& keys,
                                    const std::optional<PeerInfo>& peer);

}  // namespace quarn_auth_broker_client
