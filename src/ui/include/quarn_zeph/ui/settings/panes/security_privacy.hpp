#pragma once

#include <cstdint>
#include <string_view>

namespace quarn_zeph::ui::settings::panes::security_privacy {

// The privacy choice generations: one number per user id, raised by every
// new analytics choice, so that a save that waited behind a newer choice
// finds itself stale. Process-wide, created on first use.

// Raises the user's number by one and returns it (the first choice gets 1).
std::uint64_t next_privacy_generation(std::string_view user_id);
// True when `generation` is the user's newest number; an unknown id is never
// current.
bool privacy_generation_is_current(std::string_view user_id, std::uint64_t generation);

}  // namespace quarn_zeph::ui::settings::panes::security_privacy
