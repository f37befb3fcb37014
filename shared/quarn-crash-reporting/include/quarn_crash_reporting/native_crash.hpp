#pragma once

#include <functional>
#include <string_view>

namespace quarn_crash_reporting {

// True when an error-tracking client is bound and enabled (none is yet).
bool is_reporting_active();

}  // namespace quarn_crash_reporting

namespace quarn_crash_reporting::native_crash {

// Sends the native crash records of earlier runs, skipping those the
// predicate reports as already sent. No records are written yet: nothing to send.
void send_pending(const std::function<bool(std::string_view report_key)>& first_of_record);

}  // namespace quarn_crash_reporting::native_crash
