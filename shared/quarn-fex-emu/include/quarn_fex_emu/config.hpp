#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Finding the x86-64 emulator on 64-bit ARM Linux hosts: its loader on the
// executable search path and the x86 root file system ("RootFS"), from the
// emulator's own environment variables, folders and Config.json. The machine
// is reached only through the host interface the caller supplies.
namespace quarn_fex_emu {

// What the component may ask of the machine.
class FexHost {
 public:
  virtual ~FexHost() = default;
  virtual bool host_is_linux() const = 0;
  virtual bool host_is_arm64() const = 0;
  // Nothing when unset or not UTF-8.
  virtual std::optional<std::string> env_var(std::string_view name) const = 0;
  virtual bool is_file(const std::string& path) const = 0;        // exists and is not a directory
  virtual bool is_executable(const std::string& path) const = 0;  // a regular file with an execute bit
  virtual bool is_dir(const std::string& path) const = 0;
  virtual std::optional<std::string> read_text(const std::string& path) const = 0;
};

// The running machine.
const FexHost& system_host();

struct FexSetup {
  std::optional<std::string> fex_executable;
  std::optional<std::string> rootfs;  // a folder or an image file
  bool applicable = false;            // Linux on 64-bit ARM
  bool experimental = false;          // VORNA_EXPERIMENTAL_FEX_EMU is on
  bool operator==(const FexSetup&) const = default;
};

inline constexpr const char* kLoneSurrogateError =
    "reading the FEX-Emu Config.json's RootFS unescapes a lone UTF-16 surrogate, which System.Text.Json throws on";

// The setup; the only error is a RootFS in Config.json that escapes a lone
// UTF-16 surrogate while the opt-in switch is on (off, it only means no RootFS).
[[nodiscard]] std::expected<FexSetup, std::string> detect_setup(const FexHost& host);

// A location variable: unset gives nothing to say (the caller falls back);
// set but empty, no location and no fallback; else the value without
// trailing slashes.
struct EnvLocation {
  bool set = false;
  std::optional<std::string> location;
};
[[nodiscard]] EnvLocation env_location(const FexHost& host, std::string_view variable);
// "<home>/.fex-emu" when something exists there.
[[nodiscard]] std::optional<std::string> legacy_location(const FexHost& host, const std::optional<std::string>& home);
// "<variable>/fex-emu", else "<home>/<suffix>/fex-emu".
[[nodiscard]] std::optional<std::string> xdg_location(const FexHost& host, std::string_view variable,
                                                      std::string_view suffix, const std::optional<std::string>& home);
[[nodiscard]] std::optional<std::string> resolve_rootfs(const FexHost& host, const std::string& value,
                                                        const std::optional<std::string>& data_folder);
[[nodiscard]] std::optional<std::string> check_rootfs(const FexHost& host, const std::string& path);

// Config.json's "Config" object's "RootFS" text; nothing when the file is
// malformed or the members are missing or of another kind.
struct LoneSurrogate {};
[[nodiscard]] std::expected<std::optional<std::string>, LoneSurrogate> rootfs_from_config(std::string_view text);

}  // namespace quarn_fex_emu
