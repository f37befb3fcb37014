#include "quarn_base/log.hpp"

#include <atomic>

namespace quarn_base::log {
namespace {

std::atomic<Sink>& sink_slot() {
  static std::atomic<Sink> slot{nullptr};
  return slot;
}

std::atomic<Level>& max_level_slot() {
  static std::atomic<Level> slot{Level::Warn};
  return slot;
}

}  // namespace

void set_sink(Sink sink) { sink_slot().store(sink); }
bool install_sink(Sink sink) {
  Sink expected = nullptr;
  return sink_slot().compare_exchange_strong(expected, sink);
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

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::Off || level > max_level()) return;
  if (const Sink sink = sink_slot().load()) sink(Record{level, target, message});
}

}  // namespace quarn_base::log
