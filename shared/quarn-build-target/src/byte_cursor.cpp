#include <bit>
#include <cstring>
#include <limits>

#include "foundation/utf8.hpp"
#include "quarn_build_target/serialized_file.hpp"

namespace quarn_build_target::build_target {

namespace {
constexpr std::size_t kMaxTextScan = 32'767;
}  // namespace

std::uint64_t ByteCursor::remaining() const {
  if (position_ < 0 || static_cast<std::uint64_t>(position_) >= buffer_.size()) return 0;
  return buffer_.size() - static_cast<std::uint64_t>(position_);
}

std::optional<std::uint64_t> ByteCursor::fixed(std::size_t width) {
  if (position_ < 0 || remaining() < width) return std::nullopt;
  std::uint64_t value = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data()) + position_;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t at = big_endian_ ? i : width - 1 - i;
    value = (value << 8) | bytes[at];
  }
  position_ += static_cast<std::int64_t>(width);
  return value;
}

std::optional<std::uint8_t> ByteCursor::u8() {
  const auto v = fixed(1);
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}
std::optional<std::int16_t> ByteCursor::i16() {
  const auto v = fixed(2);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*v));
}
std::optional<std::uint16_t> ByteCursor::u16() {
  const auto v = fixed(2);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}
std::optional<std::int32_t> ByteCursor::i32() {
  const auto v = fixed(4);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
}
std::optional<std::uint32_t> ByteCursor::u32() {
  const auto v = fixed(4);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}
std::optional<std::int64_t> ByteCursor::i64() {
  const auto v = fixed(8);
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}
std::optional<std::uint64_t> ByteCursor::u64() { return fixed(8); }
std::optional<double> ByteCursor::f32() {
  const auto v = fixed(4);
  if (!v) return std::nullopt;
  return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*v)));
}
std::optional<double> ByteCursor::f64() {
  const auto v = fixed(8);
  if (!v) return std::nullopt;
  return std::bit_cast<double>(*v);
}
std::optional<bool> ByteCursor::flag() {
  const auto v = fixed(1);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::string ByteCursor::take(std::uint64_t count) {
  const std::uint64_t present = std::min(count, remaining());
  std::string bytes;
  if (present > 0) bytes.assign(buffer_.substr(static_cast<std::size_t>(position_), static_cast<std::size_t>(present)));
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (position_ >= 0 && count > static_cast<std::uint64_t>(kMax - position_)) {
    position_ = kMax;
  } else {
    position_ += static_cast<std::int64_t>(count);
  }
  return bytes;
}

std::string ByteCursor::nul_text() {
  const std::uint64_t available = std::min<std::uint64_t>(remaining(), kMaxTextScan);
  std::string_view window;
  if (available > 0) window = buffer_.substr(static_cast<std::size_t>(position_), static_cast<std::size_t>(available));
  const std::size_t zero = window.find('\0');
  const std::size_t length = zero == std::string_view::npos ? window.size() : zero;
  std::string text = foundation::lossy_utf8_per_subpart(window.substr(0, length));
  if (position_ >= 0) position_ += static_cast<std::int64_t>(length) + 1;
  return text;
}

void ByteCursor::align4() {
  const std::int64_t rest = position_ % 4;
  if (rest > 0 && position_ <= std::numeric_limits<std::int64_t>::max() - 4) position_ += 4 - rest;
}

}  // namespace quarn_build_target::build_target
