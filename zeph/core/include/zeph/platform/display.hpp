#pragma once

// A display as the platform reports it, with six operations in this order:
// debug text, identifier, UUID, bounds, visible bounds, default window
// bounds.

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "zeph/platform/values.hpp"

namespace zeph::platform {

using DisplayUuid = std::array<std::uint8_t, 16>;

// The display's size clamped per axis to at most 1536 x 1095, centred on the
// display.
Bounds default_window_bounds_for(const Bounds& display);

class PlatformDisplay {
 public:
  virtual ~PlatformDisplay() = default;
  virtual std::string debug_text() const = 0;
  virtual std::uint64_t id() const = 0;
  virtual std::expected<DisplayUuid, std::string> uuid() const = 0;
  virtual Bounds bounds() const = 0;
  virtual Bounds visible_bounds() const { return bounds(); }
  virtual Bounds default_window_bounds() const { return default_window_bounds_for(bounds()); }
};

}  // namespace zeph::platform
