#include "quarn_launch/command_line.hpp"

#include <algorithm>
#include <array>

#include "quarn_auth/session.hpp"
#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_launch/seam.hpp"

namespace quarn_launch {
namespace {

struct MaskedKey {
  std::string_view key;
  bool value_optional;
};
constexpr std::array<MaskedKey, 10> kMaskedKeys = {{
    {"logfile", true},
    {"password", false},
    {"projectpath", true},
    {"accesstoken", false},
    {"quarnsessionid", false},
    {"createproject", true},
    {"clonefromtemplate", true},
    {"accesstokenservices", false},
    {"androidkeyaliaspass", false},
    {"androidkeystorepass", false},
}};

bool contains_exactly(const std::vector<std::string>& args, std::string_view text) {
  return std::find(args.begin(), args.end(), text) != args.end();
}

// The switch name of an argument: before the first "=", without dashes, in
// lower case. Of the characters outside ASCII only the Kelvin sign lowers
// to a letter of a masked key, so it is the only one mapped.
std::string key_of(std::string_view argument) {
  const std::string_view head = argument.substr(0, argument.find('='));
  std::string key;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const char c = head[i];
    if (c == '-') continue;
    if (head.substr(i).starts_with("\xE2\x84\xAA")) {  // U+212A KELVIN SIGN
      key += 'k';
      i += 2;
      continue;
    }
    key += foundation::ascii_lower(c);
  }
  return key;
}

const MaskedKey* masked_key(std::string_view argument) {
  const std::string key = key_of(argument);
  for (const MaskedKey& masked : kMaskedKeys) {
    if (masked.key == key) return &masked;
  }
  return nullptr;
}

bool looks_like_url(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon < 2 || !foundation::is_ascii_alpha(value[0])) return false;
  return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return foundation::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.';
  });
}

std::string mask_url(const std::string& argument) {
  std::size_t value_start = 0;
  if (argument.starts_with('-')) {
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) value_start = equals + 1;
  }
  if (!looks_like_url(std::string_view(argument).substr(value_start))) return argument;
  const std::size_t cut = argument.find_first_of("?#", value_start);
  if (cut == std::string::npos) return argument;
  std::string out = argument.substr(0, cut);
  if (argument[cut] == '?') out += "?***";
  if (argument.find('#', cut) != std::string::npos) out += "#***";
  return out;
}

}  // namespace

CommandLine build_editor_args(std::string_view project_path, const std::vector<std::string>& custom_args,
                              std::string_view cloud_environment, const std::optional<std::string>& build_target,
                              std::string_view session_id, const std::optional<std::string>& access_token) {
  CommandLine args{"-projectpath", std::string(project_path), "-acceptSoftwareTermsForThisRunOnly"};
  args.insert(args.end(), custom_args.begin(), custom_args.end());
  args.insert(args.end(), {"-useQuarn", "-quarnIPC"});
  if (!cloud_environment.empty() && !contains_exactly(custom_args, "-cloudEnvironment")) {
    args.insert(args.end(), {"-cloudEnvironment", std::string(cloud_environment)});
  }
  if (build_target && !build_target->empty() && !contains_exactly(custom_args, "-buildTarget")) {
    args.insert(args.end(), {"-buildTarget", *build_target});
  }
  args.insert(args.end(), {"-quarnSessionId", std::string(session_id)});
  if (access_token && !access_token->empty()) args.insert(args.end(), {"-accessToken", *access_token});
  move_openurl_last(args);
  return args;
}

CommandLine build_create_args(std::string_view project_path, std::string_view template_path,
                              std::string_view organization_id, std::string_view cloudProjectId,
                              bool version_control, std::string_view cloud_environment, std::string_view session_id,
                              const std::optional<std::string>& access_token) {
  CommandLine args{"-createproject",     std::string(project_path),   "-cloneFromTemplate",
                   std::string(template_path), "-cloudOrganization", std::string(organization_id)};
  if (version_control) {
    if (!cloudProjectId.empty()) args.insert(args.end(), {"-cloudProject", std::string(cloudProjectId)});
    args.insert(args.end(), {"-vvcsRepository", ""});
  } else {
    args.insert(args.end(), {"-cloudProject", std::string(cloudProjectId)});
  }
  args.insert(args.end(), {"-cloudEnvironment", std::string(cloud_environment), "-useQuarn", "-quarnIPC",
                           "-quarnSessionId", std::string(session_id)});
  if (access_token && !access_token->empty()) args.insert(args.end(), {"-accessToken", *access_token});
  move_openurl_last(args);
  return args;
}

void move_openurl_last(CommandLine& args) {
  const auto found = std::find(args.begin(), args.end(), "-openurl");
  if (found == args.end() || std::next(found) == args.end()) return;
  std::string url = std::move(*std::next(found));
  args.erase(found, found + 2);
  args.push_back("-openurl");
  args.push_back(std::move(url));
}

CommandLine redact_editor_args(const CommandLine& args) {
  CommandLine out;
  out.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& argument = args[i];
    const MaskedKey* masked = masked_key(argument);
    if (masked == nullptr) {
      out.push_back(mask_url(argument));
      continue;
    }
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      out.push_back(argument.substr(0, equals) + "=***");
      continue;
    }
    out.push_back(argument);
    if (i + 1 >= args.size()) continue;
    const std::string& next = args[i + 1];
    if (masked->value_optional && !next.empty() && next.starts_with('-')) continue;
    out.push_back("***");
    ++i;
  }
  return out;
}

std::string cloud_environment() {
  if (const auto& provider = seam::cloud_environment_provider()) return provider();
  return "production";
}

std::optional<std::string> editor_access_token() {
  auto token = quarn_auth::session::access_token();
  if (!token || token->empty()) return std::nullopt;
  return std::move(*token);
}

std::string command_display_name(std::string_view executable) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= executable.size()) {
    const std::size_t slash = executable.find('/', start);
    const std::string_view part =
        executable.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.empty() || parts.back() == "..") return "***";
  return foundation::lossy_utf8_per_byte(parts.back());
}

}  // namespace quarn_launch
