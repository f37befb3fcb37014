#include "quarn_fex_emu/config.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_fex_emu {
namespace {

// Config.json nests at most this deep; one more is malformed.
constexpr std::size_t kConfigNestingLimit = 64;

// A lone UTF-16 surrogate cannot be held in UTF-8, so the JSON layer refuses
// the text that escapes one. Such escapes are swapped for this noncharacter
// before parsing, and a RootFS that holds it afterwards names the condition.
constexpr std::string_view kSurrogateMarkEscape = "\\uFDD0";
constexpr std::string_view kSurrogateMark = "\xEF\xB7\x90";

std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return value;
}

// The text with every escaped lone surrogate inside strings replaced by the
// mark; paired surrogates stay as they are.
std::string mark_lone_surrogates(std::string_view text, bool* found) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const auto unit = hex4(text, i + 2);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.push_back(c);
      continue;
    }
    if (*unit <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const auto low = hex4(text, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
        continue;
      }
    }
    *found = true;
    out.append(kSurrogateMarkEscape);
    i += 5;
  }
  return out;
}

class SystemHost final : public FexHost {
 public:
  bool host_is_linux() const override {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
  }
  bool host_is_arm64() const override {
#if defined(__aarch64__)
    return true;
#else
    return false;
#endif
  }
  std::optional<std::string> env_var(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !foundation::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  bool is_file(const std::string& path) const override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
  }
  bool is_executable(const std::string& path) const override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
  }
  bool is_dir(const std::string& path) const override {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }
  std::optional<std::string> read_text(const std::string& path) const override {
    // Config.json is small; a file past a few megabytes is not one.
    constexpr std::size_t kLimit = 4u << 20;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLimit || !foundation::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
};

bool only_whitespace(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace

const FexHost& system_host() {
  static const SystemHost host;
  return host;
}

EnvLocation env_location(const FexHost& host, std::string_view variable) {
  const auto value = host.env_var(variable);
  if (!value) return {};
  if (value->empty()) return {true, std::nullopt};
  return {true, without_trailing_slashes(*value)};
}

std::optional<std::string> legacy_location(const FexHost& host, const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  std::string candidate = without_trailing_slashes(*home) + "/.fex-emu";
  if (host.is_dir(candidate) || host.is_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<std::string> xdg_location(const FexHost& host, std::string_view variable, std::string_view suffix,
                                        const std::optional<std::string>& home) {
  if (const auto value = host.env_var(variable)) return without_trailing_slashes(*value) + "/fex-emu";
  if (home && !home->empty()) return without_trailing_slashes(*home) + "/" + std::string(suffix) + "/fex-emu";
  return std::nullopt;
}

std::optional<std::string> check_rootfs(const FexHost& host, const std::string& path) {
  if (host.is_dir(path)) {
    if (host.is_dir(without_trailing_slashes(path) + "/usr")) return path;
    return std::nullopt;
  }
  if (host.is_file(path)) return path;
  return std::nullopt;
}

std::optional<std::string> resolve_rootfs(const FexHost& host, const std::string& value,
                                          const std::optional<std::string>& data_folder) {
  if (value.starts_with('/')) return check_rootfs(host, value);
  if (!data_folder) return std::nullopt;
  const std::string base = *data_folder + "/RootFS/" + value;
  for (const char* ending : {"", ".sqsh", ".ero"})
    if (auto found = check_rootfs(host, base + ending)) return found;
  return std::nullopt;
}

std::expected<std::optional<std::string>, LoneSurrogate> rootfs_from_config(std::string_view text) {
  bool lone_surrogate = false;
  const std::string marked = mark_lone_surrogates(text, &lone_surrogate);
  const auto parsed = quarn_store::parse_json(marked, kConfigNestingLimit);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // A repeated member counts with its last value, as the layer keeps it.
  const quarn_store::Json* config = quarn_store::find_member(*parsed, "Config");
  if (config == nullptr || !config->is_object()) return std::nullopt;
  const quarn_store::Json* rootfs = quarn_store::find_member(*config, "RootFS");
  if (rootfs == nullptr || !rootfs->is_string()) return std::nullopt;
  const std::string& value = rootfs->get_ref<const std::string&>();
  if (lone_surrogate && value.find(kSurrogateMark) != std::string::npos) return std::unexpected(LoneSurrogate{});
  return value;
}

std::expected<FexSetup, std::string> detect_setup(const FexHost& host) {
  FexSetup setup;
  if (!host.host_is_linux() || !host.host_is_arm64()) return setup;
  setup.applicable = true;
  if (const auto flag = host.env_var("VORNA_EXPERIMENTAL_FEX_EMU"))
    setup.experimental = *flag == "1" || foundation::ascii_iequals(*flag, "true") || foundation::ascii_iequals(*flag, "yes");
  const auto home = host.env_var("HOME");

  std::optional<std::string> config_folder;
  if (const EnvLocation from_env = env_location(host, "FEX_APP_CONFIG_LOCATION"); from_env.set) {
    config_folder = from_env.location;
  } else if (auto legacy = legacy_location(host, home)) {
    config_folder = std::move(legacy);
  } else {
    config_folder = xdg_location(host, "XDG_CONFIG_HOME", ".config", home);
  }

  // The data folder prefers the legacy folder over its variable.
  std::optional<std::string> data_folder = legacy_location(host, home);
  if (!data_folder) {
    if (const EnvLocation from_env = env_location(host, "FEX_APP_DATA_LOCATION"); from_env.set) {
      data_folder = from_env.location;
    } else {
      data_folder = xdg_location(host, "XDG_DATA_HOME", ".local/share", home);
    }
  }

  if (const auto named = host.env_var("FEX_ROOTFS"); named && !named->empty()) {
    setup.rootfs = resolve_rootfs(host, *named, data_folder);
  } else if (config_folder) {
    const auto text = host.read_text(*config_folder + "/Config.json");
    if (text && !only_whitespace(*text)) {
      const auto from_config = rootfs_from_config(*text);
      if (!from_config) {
        if (setup.experimental) return std::unexpected(std::string(kLoneSurrogateError));
      } else if (*from_config) {
        setup.rootfs = resolve_rootfs(host, **from_config, data_folder);
      }
    }
  }

  if (const auto path = host.env_var("PATH"); path && !path->empty()) {
    for (const char* name : {"FEX", "FEXLoader", "FEXInterpreter"}) {
      std::string_view rest = *path;
      for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty() && piece.front() == '/') {
          std::string candidate = without_trailing_slashes(piece) + "/" + name;
          if (host.is_executable(candidate)) {
            setup.fex_executable = std::move(candidate);
            break;
          }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
      }
      if (setup.fex_executable) break;
    }
  }
  return setup;
}

}  // namespace quarn_fex_emu
