#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph_ce_linux/linux/x11/values.hpp"

namespace zeph_ce_linux::linux::x11 {

// ---- errors

ConnectionErrorKind connection_error_kind(int code) {
  switch (code) {
    case 1: return ConnectionErrorKind::IoError;
    case 2: return ConnectionErrorKind::UnsupportedExtension;
    case 3: return ConnectionErrorKind::InsufficientMemory;
    case 4: return ConnectionErrorKind::MaximumRequestLengthExceeded;
    case 7: return ConnectionErrorKind::FdPassingFailed;
    default: return ConnectionErrorKind::Unknown;
  }
}

X11Error x11_connection_error(ConnectionErrorKind kind, std::string source) {
  auto with_source = [&](std::string outer, std::string fallback) {
    ErrorChain chain(source.empty() ? std::move(fallback) : std::move(source));
    return X11Error(X11ErrorKind::Connection, chain.context(std::move(outer)));
  };
  switch (kind) {
    case ConnectionErrorKind::Unknown:
      return X11Error(X11ErrorKind::Connection, "X11 connection: Unknown error");
    case ConnectionErrorKind::UnsupportedExtension:
      return X11Error(X11ErrorKind::Connection, "X11 connection: Unsupported extension");
    case ConnectionErrorKind::MaximumRequestLengthExceeded:
      return X11Error(X11ErrorKind::Connection, "X11 connection: Maximum request length exceeded");
    case ConnectionErrorKind::ParseError:
      return with_source("Parse error in X11 response", "the reply did not parse");
    case ConnectionErrorKind::IoError:
      return with_source("X11 connection: IOError", "the connection to the X server broke");
    case ConnectionErrorKind::FdPassingFailed:
      foundation::fatal("X11 connection: File descriptor passing failed");
    case ConnectionErrorKind::InsufficientMemory:
      foundation::fatal("X11 connection: Insufficient memory");
  }
  return X11Error(X11ErrorKind::Connection, "X11 connection: Unknown error");
}

// ---- scale

float dpi_factor(std::uint32_t width_px, std::uint32_t height_px, std::uint32_t width_mm, std::uint32_t height_mm) {
  const std::uint32_t pixels = width_px * height_px;  // wraps as a 32-bit product would
  const std::uint64_t millimetres = std::uint64_t{width_mm} * std::uint64_t{height_mm};
  const double per_mm = std::sqrt(static_cast<double>(pixels) / static_cast<double>(millimetres));
  double factor = std::round(per_mm * 3.1749999999999994) / 12.0;
  if (std::isnan(factor) || factor < 1.0) factor = 1.0;
  if (factor > 20.0) factor = 1.0;
  const auto narrow = static_cast<float>(factor);
  if (!std::isnormal(narrow)) {
    foundation::log::warn(kClientLogTarget, "Calculated DPI factor " + std::to_string(factor) + " is invalid, using 1.0");
    return 1.0f;
  }
  return narrow;
}

std::optional<float> parse_float(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
  };
  const std::string word = lower(rest);
  if (word != "inf" && word != "infinity" && word != "nan") {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
      ++i;
      if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
      std::size_t exponent_digits = 0;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exponent_digits;
      if (exponent_digits == 0) return std::nullopt;
    }
    if (i != rest.size()) return std::nullopt;
  }
  const std::string copy(text);
  return std::strtof(copy.c_str(), nullptr);
}

std::expected<float, std::string> explicit_scale_factor(std::string_view name, std::string_view value) {
  const auto parsed = parse_float(value);
  if (!parsed) {
    return std::unexpected("`" + std::string(name) + "` must be a positive number or `randr`. Got `" +
                           std::string(value) + "`");
  }
  if (!std::isnormal(*parsed) || *parsed < 0.0f) {
    return std::unexpected("`" + std::string(name) + "` must be a positive normal number or `randr`. Got `" +
                           std::string(value) + "`");
  }
  return *parsed;
}

std::optional<std::uint32_t> parse_gdk_scale(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// ---- modifiers and scrolling

zeph::platform::Modifiers modifiers_from_state(std::uint16_t state) {
  return zeph::platform::Modifiers{
      .control = (state & (1u << 2)) != 0,
      .alt = (state & (1u << 3)) != 0,
      .shift = (state & (1u << 0)) != 0,
      .platform = (state & (1u << 6)) != 0,
      .function = false,
  };
}

float fp3232_value(Fp3232 value) {
  return static_cast<float>(static_cast<double>(value.integral) + static_cast<double>(value.fraction) / 4294967296.0);
}

namespace {
std::optional<float> axis_delta(ScrollAxis& axis, std::span<const std::uint32_t> mask, std::span<const Fp3232> values) {
  if (!axis.valuator) return std::nullopt;
  const std::uint32_t bit = *axis.valuator;
  const std::size_t word = bit / 32;
  if (word >= mask.size() || (mask[word] & (1u << (bit % 32))) == 0) return std::nullopt;
  std::size_t index = 0;
  for (std::size_t w = 0; w < word; ++w) index += static_cast<std::size_t>(std::popcount(mask[w]));
  index += static_cast<std::size_t>(std::popcount(mask[word] & ((1u << (bit % 32)) - 1u)));
  if (index >= values.size()) {
    foundation::log::error(kClientLogTarget,
                           "Encountered invalid XInput valuator_mask, scrolling may not work properly.");
    return std::nullopt;
  }
  const float now = fp3232_value(values[index]);
  std::optional<float> delta;
  if (axis.last_value) delta = (*axis.last_value - now) * axis.multiplier;
  axis.last_value = now;
  return delta;
}
}  // namespace

PointerDevices pointer_devices_from(std::span<const InputDeviceDescription> devices, const PointerDevices* previous) {
  constexpr std::uint16_t kSlavePointer = 3;
  constexpr std::uint16_t kVertical = 1;
  constexpr std::uint16_t kHorizontal = 2;
  PointerDevices made;
  for (const auto& device : devices) {
    if (device.type != kSlavePointer) continue;
    const ScrollClassDescription* horizontal = nullptr;
    const ScrollClassDescription* vertical = nullptr;
    for (const auto& scroll : device.scroll_classes) {
      if (scroll.scroll_type == kHorizontal && horizontal == nullptr) horizontal = &scroll;
      if (scroll.scroll_type == kVertical && vertical == nullptr) vertical = &scroll;
    }
    if (horizontal == nullptr && vertical == nullptr) continue;
    const PointerDeviceScroll* earlier = nullptr;
    if (previous != nullptr) {
      if (auto found = previous->find(device.id); found != previous->end()) earlier = &found->second;
    }
    auto axis = [](const ScrollClassDescription* scroll, const ScrollAxis* before) {
      ScrollAxis result;
      if (scroll == nullptr) return result;
      result.valuator = scroll->number;
      result.multiplier = 3.0f / fp3232_value(scroll->increment);
      if (before != nullptr) result.last_value = before->last_value;
      return result;
    };
    made[device.id] = PointerDeviceScroll{
        .horizontal = axis(horizontal, earlier ? &earlier->horizontal : nullptr),
        .vertical = axis(vertical, earlier ? &earlier->vertical : nullptr),
    };
  }
  if (made.empty()) foundation::log::error(kClientLogTarget, "Found no xinput mouse pointers.");
  return made;
}

std::optional<std::pair<float, float>> pointer_scroll_delta(PointerDeviceScroll& device,
                                                            std::span<const std::uint32_t> valuator_mask,
                                                            std::span<const Fp3232> axis_values) {
  const auto horizontal = axis_delta(device.horizontal, valuator_mask, axis_values);
  const auto vertical = axis_delta(device.vertical, valuator_mask, axis_values);
  if (!horizontal && !vertical) return std::nullopt;
  return std::pair<float, float>{horizontal.value_or(0.0f), vertical.value_or(0.0f)};
}

}  // namespace zeph_ce_linux::linux::x11

namespace zeph_ce_linux::linux::x11 {

std::chrono::nanoseconds refresh_interval(std::uint32_t dot_clock, std::uint32_t htotal, std::uint32_t vtotal) {
  using namespace std::chrono_literals;
  if (dot_clock == 0 || htotal == 0 || vtotal == 0) return 16ms;
  const std::uint64_t millihertz =
      std::uint64_t{dot_clock} * 1000 / (std::uint64_t{htotal} * std::uint64_t{vtotal});
  if (millihertz == 0) return 16ms;
  if (millihertz > 1'000'000'000) return 0ns;
  const auto interval = std::chrono::microseconds(1'000'000'000 / millihertz);
  foundation::log::info(kClientLogTarget,
                        "Refreshing every " + std::to_string(interval.count() / 1000) + "ms");
  return interval;
}

std::chrono::nanoseconds refresh_interval_of(std::span<const std::optional<std::uint32_t>> crtc_modes,
                                             std::span<const ModeTiming> modes) {
  for (const auto& crtc_mode : crtc_modes) {
    if (!crtc_mode) continue;
    for (const auto& mode : modes) {
      if (mode.id == *crtc_mode) return refresh_interval(mode.dot_clock, mode.htotal, mode.vtotal);
    }
  }
  foundation::log::error(kClientLogTarget,
                         "Failed to get screen mode info from xrandr, defaulting to 60hz refresh rate.");
  return kDefaultRefreshInterval;
}

std::chrono::steady_clock::time_point next_refresh_deadline(std::chrono::steady_clock::time_point previous,
                                                            std::chrono::nanoseconds interval,
                                                            std::chrono::steady_clock::time_point now) {
  // A zero interval would never pass `now`: fire again on the next turn.
  if (interval <= std::chrono::nanoseconds::zero()) return now;
  auto next = previous + interval;
  if (next <= now) next += interval * ((now - next) / interval + 1);
  return next;
}

}  // namespace zeph_ce_linux::linux::x11
