#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

// The one log facade of the process. Start-up installs one sink, pointing it
// at the application log; until then every record is dropped. Two kinds of
// line pass through it: the libraries' diagnostics (the UI framework, the
// shared components), filtered by the facade's maximum level, and the lines
// of the program's own components (networking, sign-in, child processes),
// which the program's log switch lets through or not, whatever the level.
namespace foundation::log {

// Off as the maximum level lets nothing through.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

enum class Origin : std::uint8_t {
  Library,  // passes the maximum level
  Program,  // passes the program's log switch
};

struct Record {
  Level level;
  std::string_view target;  // module path, such as "shutdown" or "ui::projects"
  std::string_view message;
  Origin origin = Origin::Library;
  // Where the line was written, when the writer says so: the module's path
  // from its package folder on, the source file, the line (0: none).
  std::optional<std::string_view> module_path;
  std::string_view file;
  std::uint32_t line = 0;
};

// The place a located line comes from.
struct Location {
  std::optional<std::string_view> module_path;
  std::string_view file;
  std::uint32_t line = 0;
};

using Sink = void (*)(const Record& record);
// Whether the program writes its components' lines now.
using ProgramSwitch = bool (*)();

// Where a line's target comes from, by one rule: a component's fixed target
// (a constant of the component, such as "quarn_store" or
// "quarn-projects/src/projects"), or else the source file that writes the
// line, as its path under the project root ("quarn-launch/src/open.cpp").
// Never a path typed into a file.
class Target {
 public:
  // A component's fixed target; `name` outlives the line (a constant).
  constexpr Target(std::string_view name) noexcept : name_(name) {}  // NOLINT: implicit on purpose
  constexpr Target(const char* name) noexcept : name_(name) {}       // NOLINT: implicit on purpose
  Target(const std::string& name) noexcept : name_(name) {}          // NOLINT: lives for the line it writes
  // The calling source file's path under the project root.
  [[nodiscard]] static Target here(std::source_location where = std::source_location::current()) noexcept {
    return of_source(where);
  }
  [[nodiscard]] static Target of_source(const std::source_location& where) noexcept;

  [[nodiscard]] constexpr std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
};

// A compiler's file name relative to the project root: builds through ccache
// see "../../src/x.cpp" where others see "src/x.cpp".
[[nodiscard]] std::string_view source_root_relative(std::string_view file_name) noexcept;
// The module form of a source path that the application log records:
// "src/ui/projects/mod.cpp" is "ui::projects", "src/shutdown/src/lib.cpp" is
// "shutdown", "src/logging/tests/append_test.cpp" is "logging::tests::append_test".
[[nodiscard]] std::string module_target(std::string_view source_path);

void set_sink(Sink sink);
// Sets the sink only when none is set yet; false when one was already there.
// The switch comes with the sink (none: the components' lines always pass).
[[nodiscard]] bool install_sink(Sink sink, ProgramSwitch program_switch = nullptr);
void set_max_level(Level level);  // default Warn
[[nodiscard]] Level max_level();
[[nodiscard]] bool enabled(Level level);

void write(Level level, Target target, std::string_view message);
// A library line that also carries where it was written.
void write_located(Level level, Target target, std::string_view message, const Location& location);
inline void error(Target target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warn(Target target, std::string_view message) {
  write(Level::Warn, target, message);
}
inline void info(Target target, std::string_view message) {
  write(Level::Info, target, message);
}
inline void debug(Target target, std::string_view message) {
  write(Level::Debug, target, message);
}
inline void trace(Target target, std::string_view message) {
  write(Level::Trace, target, message);
}

// The program's components: true when a sink is installed and the program's
// switch lets their lines through. A component tests it before it formats a
// line, so a switched-off log costs nothing.
[[nodiscard]] bool program_enabled();
// One line of a program component, when program_enabled(); the maximum level
// does not apply.
void write_program(Level level, Target target, std::string_view message);

// "error", "warn", "info", "debug", "trace" ("off" for Off).
[[nodiscard]] std::string_view level_name(Level level);

}  // namespace foundation::log
