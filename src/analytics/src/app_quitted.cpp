#include "quarn_zeph/analytics.hpp"

namespace quarn_zeph::analytics {

void send_app_quitted(std::string_view) {}

}  // namespace quarn_zeph::analytics
