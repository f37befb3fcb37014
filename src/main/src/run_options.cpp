#include <charconv>

#include "quarn_zeph/run_options.hpp"

namespace quarn_zeph::main {
namespace {

std::optional<std::uint64_t> parse_interval(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_cloud_environment(std::string_view value) {
  return value == "dev" || value == "staging" || value == "production";
}

}  // namespace

RunOptions parse_run_options(const Args& arguments) {
  Args list;
  bool dropped_separator = false;
  for (const std::string& argument : arguments) {
    if (!dropped_separator && argument == "--") {
      dropped_separator = true;
      continue;
    }
    list.push_back(argument);
    if (is_launch_link_arg(argument)) break;
  }

  RunOptions options;
  constexpr std::string_view kCloud = "--cloudEnvironment";
  constexpr std::string_view kInterval = "--servicesUrlInterval";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& argument = list[i];
    if (argument == "--debugMode") {
      options.debug_mode = true;
    } else if (argument.starts_with(kCloud) && argument.size() > kCloud.size() && argument[kCloud.size()] == '=') {
      const std::string value = argument.substr(kCloud.size() + 1);
      if (is_cloud_environment(value)) options.cloud_environment = value;
    } else if (argument == kCloud) {
      if (i + 1 < list.size()) {
        const std::string& next = list[i + 1];
        if (next.empty() || next == "-" || next.front() != '-') {
          ++i;
          if (is_cloud_environment(next)) options.cloud_environment = next;
        }
      }
    } else if (argument.starts_with(kInterval) && argument.size() > kInterval.size() &&
               argument[kInterval.size()] == '=') {
      options.services_url_interval = parse_interval(std::string_view(argument).substr(kInterval.size() + 1));
    } else if (argument == kInterval) {
      if (i + 1 < list.size()) {
        const std::string& next = list[i + 1];
        if (next.empty() || next == "-" || next.front() != '-') {
          ++i;
          options.services_url_interval = parse_interval(next);
        }
      }
    }
  }
  return options;
}

const RunOptions& run_options() {
  static const RunOptions options = [] {
    const Args launch = launch_args();
    return parse_run_options(Args(launch.size() > 1 ? launch.begin() + 1 : launch.end(), launch.end()));
  }();
  return options;
}

}  // namespace quarn_zeph::main
