#include "foundation/log.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace foundation::log {
namespace {

std::atomic<Sink>& sink_slot() {
  static std::atomic<Sink> slot{nullptr};
  return slot;
}

std::atomic<ProgramSwitch>& program_switch_slot() {
  static std::atomic<ProgramSwitch> slot{nullptr};
  return slot;
}

std::atomic<Level>& max_level_slot() {
  static std::atomic<Level> slot{Level::Warn};
  return slot;
}

}  // namespace

void set_sink(Sink sink) { sink_slot().store(sink); }
bool install_sink(Sink sink, ProgramSwitch program_switch) {
  static std::mutex install_mutex;
  std::lock_guard lock(install_mutex);
  if (sink_slot().load() != nullptr) return false;
  // The switch is in place before the sink is published, so no component
  // line slips past a switched-off log.
  program_switch_slot().store(program_switch);
  sink_slot().store(sink);
  return true;
}

bool program_enabled() {
  if (sink_slot().load() == nullptr) return false;
  const ProgramSwitch program_switch = program_switch_slot().load();
  return program_switch == nullptr || program_switch();
}

void write_program(Level level, Target target, std::string_view message) {
  if (level == Level::Off || !program_enabled()) return;
  if (const Sink sink = sink_slot().load()) sink(Record{level, target.name(), message, Origin::Program});
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "off";
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "off";
}
void set_max_level(Level level) { max_level_slot().store(level); }
Level max_level() { return max_level_slot().load(); }
bool enabled(Level level) {
  return level != Level::Off && level <= max_level() && sink_slot().load() != nullptr;
}

void write(Level level, Target target, std::string_view message) {
  if (level == Level::Off || level > max_level()) return;
  if (const Sink sink = sink_slot().load()) sink(Record{level, target.name(), message});
}

void write_located(Level level, Target target, std::string_view message, const Location& location) {
  if (level == Level::Off || level > max_level()) return;
  if (const Sink sink = sink_slot().load()) {
    sink(Record{level, target.name(), message, Origin::Library, location.module_path, location.file, location.line});
  }
}

Target Target::of_source(const std::source_location& where) noexcept {
  return Target(source_root_relative(where.file_name()));
}

std::string_view source_root_relative(std::string_view file_name) noexcept {
  for (;;) {
    if (file_name.starts_with("./"))
      file_name.remove_prefix(2);
    else if (file_name.starts_with("../"))
      file_name.remove_prefix(3);
    else
      return file_name;
  }
}

std::string module_target(std::string_view source_path) {
  std::string path(source_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string rest;
  std::string folder;
  if (const std::size_t at = path.rfind("/src/"); at != std::string::npos) {
    rest = path.substr(at + 5);
    const std::string before = path.substr(0, at);
    folder = before.substr(before.rfind('/') == std::string::npos ? 0 : before.rfind('/') + 1);
    if (folder == "." || folder == "..") folder.clear();
  } else {
    rest = path.starts_with("src/") ? path.substr(4) : path;
  }
  // The source extension goes, whichever language the file is in.
  static constexpr std::array<std::string_view, 6> kExtensions = {".rs", ".cpp", ".cc", ".cxx", ".hpp", ".h"};
  for (std::string_view extension : kExtensions) {
    if (rest.ends_with(extension)) {
      rest.resize(rest.size() - extension.size());
      break;
    }
  }
  if (rest.ends_with("/mod")) rest.resize(rest.size() - 4);
  if ((rest == "lib" || rest == "main") && !folder.empty()) return folder;
  std::string target;
  for (char c : rest) {
    if (c == '/')
      target += "::";
    else
      target += c;
  }
  return target;
}

}  // namespace foundation::log
