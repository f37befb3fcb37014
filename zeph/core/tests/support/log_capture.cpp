#include "log_capture.hpp"

#include <mutex>

namespace zeph::testing {

namespace {

std::mutex lines_lock;
std::vector<LoggedLine>& captured() {
  static std::vector<LoggedLine> lines;
  return lines;
}

std::vector<LogCapture::Place>& captured_places() {
  static std::vector<LogCapture::Place> places;
  return places;
}

void capture(const foundation::log::Record& record) {
  std::lock_guard guard(lines_lock);
  captured().push_back({record.level, std::string(record.target), std::string(record.message)});
  captured_places().push_back(
      {record.module_path ? std::optional<std::string>(std::string(*record.module_path)) : std::nullopt,
       std::string(record.file), record.line});
}

}  // namespace

LogCapture::LogCapture(foundation::log::Level level) : previous_level_(foundation::log::max_level()) {
  clear();
  foundation::log::set_sink(&capture);
  foundation::log::set_max_level(level);
}

LogCapture::~LogCapture() {
  foundation::log::set_sink(nullptr);
  foundation::log::set_max_level(previous_level_);
}

const std::vector<LoggedLine>& LogCapture::lines() const { return captured(); }
const std::vector<LogCapture::Place>& LogCapture::places() const { return captured_places(); }

std::vector<std::string> LogCapture::messages(const std::string& target) const {
  std::lock_guard guard(lines_lock);
  std::vector<std::string> out;
  for (const LoggedLine& line : captured()) {
    if (line.target == target) out.push_back(line.message);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard guard(lines_lock);
  captured().clear();
  captured_places().clear();
}

}  // namespace zeph::testing
