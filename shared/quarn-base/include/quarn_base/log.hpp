#pragma once

#include <cstdint>
#include <string_view>

// The level-filtered log facade that libraries (the UI framework and the
// shared components) write through. Start-up sets the sink once, pointing
// it at the application log; until then records are dropped.
namespace quarn_base::log {

// Off as the maximum level lets nothing through.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;  // module path, such as "shutdown" or "ui::projects"
  std::string_view message;
};

using Sink = void (*)(const Record& record);

void set_sink(Sink sink);
// Sets the sink only when none is set yet; false when one was already there.
[[nodiscard]] bool install_sink(Sink sink);
void set_max_level(Level level);  // default Warn
[[nodiscard]] Level max_level();
[[nodiscard]] bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

// "error", "warn", "info", "debug", "trace" ("off" for Off).
[[nodiscard]] std::string_view level_name(Level level);

}  // namespace quarn_base::log
