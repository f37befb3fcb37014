#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn_zeph::state {

struct NotificationItem {
  std::string id;
  std::string title;
  bool read = false;
};

struct NotificationsReloadRequest {
  std::uint32_t flag = 0;
  std::uint32_t page = 0;
};

// The activity panel's notification feed.
struct Notifications {
  std::optional<std::vector<NotificationItem>> notification_feed;
  std::optional<std::string> notifications_badge_key;
  std::uint64_t notifications_generation = 0;
  bool notifications_loading_more = false;
  std::uint64_t notifications_last_sequence = 0;
  std::uint64_t notifications_sequence_floor = 0;
  bool notifications_has_more = false;
  std::uint32_t notifications_total = 0;
  std::uint32_t notifications_next_page = 1;
  std::uint32_t notifications_page_count = 0;
  NotificationsReloadRequest notifications_reload_request;
  std::uint64_t unread_sequence = 0;
  std::uint64_t unread_local_change = 0;
  std::uint32_t unread_shown = 0;
};

}  // namespace quarn_zeph::state
