#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line: the launch arguments, the gate that answers --help and
// --version and rejects what it does not know, and the readers that later
// start-up steps share with it so that every reader agrees with the gate.
namespace quarn_zeph {

using Args = std::vector<std::string>;

// The process arguments (program path first), as read from the kernel once.
const Args& process_args();
// The arguments up to and including the first link; later ones are ignored.
Args launch_args_from(const Args& arguments);
// launch_args_from(process_args()).
Args launch_args();

inline constexpr std::string_view kVersion = "4.0.3";
inline constexpr std::string_view kShortCommit = "3f2e5a7";

}  // namespace quarn_zeph

namespace quarn_zeph::argv_gate {

enum class ValueKind : std::uint8_t { None = 0, Required = 1, Optional = 2, Rest = 3 };
enum class OptionAction : std::uint8_t { PrintVersion = 0, PrintUsage = 1, Accept = 2 };

struct OptionSpec {
  std::optional<std::string_view> placeholder;
  std::optional<std::string_view> description;
  std::vector<std::string_view> names;
  ValueKind value_kind;
  OptionAction action;
};

const std::vector<OptionSpec>& option_table();
const OptionSpec* find_option(std::string_view name);
bool is_screen_name(std::string_view name);
bool is_value_screen(std::string_view name);
bool is_doctor_flag(std::string_view argument);

std::string print_usage(std::string_view program_name);
std::string version_banner();

// Index (into `arguments`, which start after the program name) of the first
// positional argument, or none.
std::optional<std::size_t> find_screen_arg(const Args& arguments);
// 0 projects, 1 installs, 2 templates, 3 plugins, 4 settings, 255 otherwise.
std::uint8_t parse_open_page(const Args& arguments);

}  // namespace quarn_zeph::argv_gate

namespace quarn_zeph::doctor {

struct DoctorFlags {
  bool json = false;
  bool check_network = false;
  bool no_auth_check = false;
  friend bool operator==(const DoctorFlags&, const DoctorFlags&) = default;
};

std::optional<DoctorFlags> parse_doctor_cli(const Args& arguments, std::size_t count);

}  // namespace quarn_zeph::doctor

namespace quarn_zeph::main {

// Continue start-up, or end the process with `exit_status`.
struct GateResult {
  std::optional<int> exit_status;
  static GateResult proceed() { return {}; }
  static GateResult exit(int status) { return {status}; }
  bool should_exit() const { return exit_status.has_value(); }
  friend bool operator==(const GateResult&, const GateResult&) = default;
};

// What the gate writes, kept apart from the writing so that it can be checked.
struct GateOutcome {
  GateResult result;
  std::string out;
  std::string err;
};

GateOutcome evaluate_cli(const Args& launch_arguments);
// Writes the outcome's texts to standard output and standard error.
GateResult parse_cli(const Args& launch_arguments);

std::string sanitize_for_terminal(std::string_view text);
bool is_launch_link_arg(std::string_view argument);
bool is_option_value(const Args& arguments, std::size_t count, std::size_t index);

// The arguments up to and including the first launch link.
Args scanned_range(const Args& launch_arguments);

struct HeadlessRequest {
  std::optional<std::string> command;  // none: headless without a command
  friend bool operator==(const HeadlessRequest&, const HeadlessRequest&) = default;
};
std::optional<HeadlessRequest> find_headless_command(const Args& arguments, std::size_t count);

// The deprecated headless mode: tells callers where the commands went.
GateResult run_headless_if_requested(const Args& launch_arguments);
int run_headless_cli(const std::optional<std::string>& command);

// Writes all of `text` to `fd`; a failed write ends it silently. A reader
// that went away makes the write fail instead of ending the process, so the
// exit status stays what the caller decided, whatever became of the text.
void write_ignoring_errors(int fd, std::string_view text);

}  // namespace quarn_zeph::main
