#pragma once

#include <string_view>

namespace quarn_zeph::analytics {

// Sends the "app quitted" usage event synchronously. Usage events are not
// sent yet: nothing happens.
void send_app_quitted(std::string_view reason);

// Where usage events go. The analytics service's client is not built yet:
// until a poster is installed, events are dropped. The first poster stays.
struct Providers {
  void (*post_event)(std::string_view event_name) = nullptr;
};
void install(const Providers& providers);

// Sends "App Started" once per process, whoever asks and however often the
// window is rebuilt.
void track_app_started();

}  // namespace quarn_zeph::analytics
