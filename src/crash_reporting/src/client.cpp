#include "quarn_zeph/crash_reporting.hpp"

namespace quarn_zeph::crash_reporting {

std::shared_ptr<ClientGuard> init() { return nullptr; }
void start_session() {}
void end_session() {}
void end_session_crashed() {}
bool client_bound() { return false; }
void start_native_crash_handler() {}

}  // namespace quarn_zeph::crash_reporting
