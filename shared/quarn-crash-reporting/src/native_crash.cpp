#include "quarn_crash_reporting/native_crash.hpp"

namespace quarn_crash_reporting {

bool is_reporting_active() { return false; }

}  // namespace quarn_crash_reporting

namespace quarn_crash_reporting::native_crash {

void send_pending(const std::function<bool(std::string_view)>&) {}

}  // namespace quarn_crash_reporting::native_crash
