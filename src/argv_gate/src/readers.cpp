#include <algorithm>
#include <array>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph::main {

std::string sanitize_for_terminal(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (const char32_t cp : foundation::code_points_per_subpart(foundation::lossy_utf8_per_subpart(text))) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
    if (kept == 128) break;
    foundation::append_utf8(out, cp);
    ++kept;
  }
  return out;
}

bool is_launch_link_arg(std::string_view argument) {
  if (deeplink::is_deep_link_arg(argument)) return true;
  return foundation::ascii_istarts_with(argument, "vornaquarn:");
}

Args scanned_range(const Args& launch_arguments) {
  Args range;
  for (const std::string& argument : launch_arguments) {
    range.push_back(argument);
    if (range.size() > 1 && is_launch_link_arg(argument)) break;
  }
  return range;
}

bool is_option_value(const Args& arguments, std::size_t count, std::size_t index) {
  if (index <= 1 || index >= count || index >= arguments.size()) return false;
  static constexpr std::array<std::string_view, 9> kValueOptions = {
      "-l", "--logLevel", "--theme", "--inspect", "--userEmail", "--projectPath", "--openPage",
      "--cloudEnvironment", "--servicesUrlInterval"};
  const std::string& before = arguments[index - 1];
  if (before.find('=') != std::string::npos) return false;
  return std::find(kValueOptions.begin(), kValueOptions.end(), before) != kValueOptions.end();
}

std::optional<HeadlessRequest> find_headless_command(const Args& arguments, std::size_t count) {
  const std::size_t end = std::min(count, arguments.size());
  std::size_t begin = 1;
  for (std::size_t i = 1; i < end; ++i) {
    if (arguments[i] == "--") {
      begin = i + 1;
      break;
    }
  }
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--headless") {
      if (i + 1 < end) return HeadlessRequest{arguments[i + 1]};
      return HeadlessRequest{std::nullopt};
    }
    if (argument.starts_with("--headless=")) return HeadlessRequest{argument.substr(11)};
  }
  return std::nullopt;
}

}  // namespace quarn_zeph::main

namespace quarn_zeph::argv_gate {

std::optional<std::size_t> find_screen_arg(const Args& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--" || main::is_launch_link_arg(argument)) return std::nullopt;
    if (argument.empty() || argument.front() != '-') return i;
    if (argument == "-" || (argument.size() >= 5 && argument.starts_with("-psn_"))) continue;
    if (is_doctor_flag(argument)) continue;
    const std::size_t eq = argument.find('=');
    const OptionSpec* row = find_option(std::string_view(argument).substr(0, eq));
    if (row == nullptr) return std::nullopt;
    if (eq != std::string::npos) {
      if (row->value_kind == ValueKind::Rest) return std::nullopt;
      continue;
    }
    const bool has_plain_next = i + 1 < arguments.size() && !arguments[i + 1].starts_with("-") &&
                                !main::is_launch_link_arg(arguments[i + 1]);
    switch (row->value_kind) {
      case ValueKind::None:
        break;
      case ValueKind::Required:
        if (has_plain_next) ++i;
        break;
      case ValueKind::Optional:
        if (has_plain_next && arguments[i + 1] != "doctor" && !is_screen_name(arguments[i + 1])) ++i;
        break;
      case ValueKind::Rest:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

std::uint8_t parse_open_page(const Args& arguments) {
  const auto index = find_screen_arg(arguments);
  if (!index) return 255;
  static constexpr std::array<std::string_view, 5> kPages = {"projects", "installs", "templates", "plugins",
                                                             "settings"};
  for (std::size_t page = 0; page < kPages.size(); ++page) {
    if (arguments[*index] == kPages[page]) return static_cast<std::uint8_t>(page);
  }
  return 255;
}

}  // namespace quarn_zeph::argv_gate

namespace quarn_zeph::doctor {

std::optional<DoctorFlags> parse_doctor_cli(const Args& arguments, std::size_t count) {
  const std::size_t end = std::min(count, arguments.size());
  // The program path is no argument: a program that happens to be called
  // "doctor" is not a doctor run.
  for (std::size_t i = 1; i < end; ++i) {
    if (arguments[i] != "doctor" || main::is_option_value(arguments, end, i)) continue;
    DoctorFlags flags;
    for (std::size_t j = 0; j < end; ++j) {
      if (arguments[j] == "--json") flags.json = true;
      if (arguments[j] == "--check-network") flags.check_network = true;
      if (arguments[j] == "--no-auth-check") flags.no_auth_check = true;
    }
    return flags;
  }
  return std::nullopt;
}

}  // namespace quarn_zeph::doctor
