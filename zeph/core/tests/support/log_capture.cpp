#include "log_capture.hpp"

#include <mutex>

namespace zeph::testing {

namespace {

std::mutex lines_lock;
std::vector<LoggedLine>& captured() {
  static std::vector<LoggedLine> lines;
  return lines;
}

void capture(const foundation::log::Record& record) {
  std::lock_guard guard(lines_lock);
  captured().push_back({record.level, std::string(record.target), std::string(record.message)});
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
}

}  // namespace zeph::testing
