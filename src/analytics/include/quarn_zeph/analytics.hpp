#pragma once

#include <string_view>

namespace quarn_zeph::analytics {

// Sends the "app quitted" usage event synchronously. Usage events are not
// sent yet: nothing happens.
void send_app_quitted(std::string_view reason);

}  // namespace quarn_zeph::analytics
