#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "quarn_zeph/argv_gate.hpp"
#include "quarn_zeph/deeplink.hpp"

namespace quarn_zeph::main {
namespace {

using argv_gate::OptionAction;

std::string program_name_for_texts(const Args& range) {
  std::string_view path = range.empty() ? std::string_view{} : std::string_view(range.front());
  std::string_view name;
  if (!path.empty() && path.back() != '/') {
    const std::size_t slash = path.rfind('/');
    name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") name = {};
  }
  std::string cleaned = sanitize_for_terminal(name);
  return cleaned.empty() ? std::string("quarn-zeph") : cleaned;
}

}  // namespace

void write_ignoring_errors(int fd, std::string_view text) {
  // Ignored only for the write. The setting is process-wide: a write of
  // another thread in that moment fails too instead of ending the process,
  // which costs nothing.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  const bool swapped = ::sigaction(SIGPIPE, &ignore, &previous) == 0;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) text.remove_prefix(static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  if (swapped) ::sigaction(SIGPIPE, &previous, nullptr);
}

GateOutcome evaluate_cli(const Args& launch_arguments) {
  if (launch_arguments.size() >= 2 && launch_arguments[1] == "--internal-relaunch-after") {
    return {GateResult::exit(2), "", ""};  // this mode has no work on this platform
  }
  const Args range = scanned_range(launch_arguments);
  const Args after_program(range.size() > 1 ? range.begin() + 1 : range.end(), range.end());

  if (const auto screen = argv_gate::find_screen_arg(after_program)) {
    const std::string& positional = after_program[*screen];
    const bool valid = positional == "doctor" || argv_gate::is_screen_name(positional) ||
                       (*screen > 0 && argv_gate::is_value_screen(after_program[*screen - 1]));
    if (!valid) return {GateResult::exit(2), "", "Unknown command '" + sanitize_for_terminal(positional) + "'\n"};
  }

  const std::string program = program_name_for_texts(range);
  if (find_headless_command(range, range.size())) return {GateResult::proceed(), "", ""};
  const bool doctor_run = doctor::parse_doctor_cli(range, range.size()).has_value();

  for (std::size_t i = 1; i < range.size(); ++i) {
    const std::string& argument = range[i];
    if (argument.empty()) continue;
    if (argument == "--") break;
    if (argument.front() != '-' || argument == "-") continue;
    if (argument.size() >= 5 && argument.starts_with("-psn_")) continue;
    if (deeplink::is_deep_link_arg(argument)) continue;
    const std::string name = argument.substr(0, argument.find('='));
    if (doctor_run && argv_gate::is_doctor_flag(name)) continue;
    const argv_gate::OptionSpec* row = argv_gate::find_option(name);
    if (row == nullptr) {
      return {GateResult::exit(2), "",
              "Unknown flag '" + sanitize_for_terminal(name) + "'\n\n" + argv_gate::print_usage(program)};
    }
    if (row->action == OptionAction::PrintUsage) return {GateResult::exit(0), argv_gate::print_usage(program), ""};
    if (row->action == OptionAction::PrintVersion) return {GateResult::exit(0), argv_gate::version_banner(), ""};
  }

  if (range.size() >= 2 && range[1] == "--") {
    for (std::size_t i = 2; i < range.size(); ++i) {
      const std::string name = range[i].substr(0, range[i].find('='));
      const argv_gate::OptionSpec* row = argv_gate::find_option(name);
      if (row == nullptr) continue;
      if (row->action == OptionAction::PrintUsage) return {GateResult::exit(0), argv_gate::print_usage(program), ""};
      if (row->action == OptionAction::PrintVersion) return {GateResult::exit(0), argv_gate::version_banner(), ""};
    }
  }
  return {GateResult::proceed(), "", ""};
}

GateResult parse_cli(const Args& launch_arguments) {
  const GateOutcome outcome = evaluate_cli(launch_arguments);
  write_ignoring_errors(STDOUT_FILENO, outcome.out);
  write_ignoring_errors(STDERR_FILENO, outcome.err);
  return outcome.result;
}

}  // namespace quarn_zeph::main
