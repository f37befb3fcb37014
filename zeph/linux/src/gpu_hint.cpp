#include "zeph_ce_linux/linux/gpu_hint.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/log.hpp"

namespace zeph_ce_linux::linux {

namespace {
constexpr std::string_view kLogTarget = "zeph_ce_linux::linux::platform";

std::string hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#06x", value);
  // "%#06x" writes 0 as "000000"; the hint is never zero, but keep the form.
  if (value == 0) return "0x0000";
  return text;
}
}  // namespace

std::pair<std::uint64_t, std::uint64_t> split_device_number(std::uint64_t device) {
  const std::uint64_t major = ((device >> 8) & 0xfffu) | ((device >> 32) & ~std::uint64_t{0xfffu});
  const std::uint64_t minor = (device & 0xffu) | ((device >> 12) & ~std::uint64_t{0xffu});
  return {major & 0xffffffffu, minor & 0xffffffffu};
}

std::optional<std::uint32_t> read_sysfs_hex(const std::filesystem::path& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return std::nullopt;
  std::string text = content.str();
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  std::string_view digits(text.data() + first, last - first + 1);
  if (digits.starts_with("0x")) digits.remove_prefix(2);
  // An unsigned number: a plus sign may lead, a minus sign may not.
  if (digits.starts_with('-')) return std::nullopt;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<GpuIds> compositor_gpu_hint(std::uint64_t device, const std::filesystem::path& sysfs) {
  const auto [major, minor] = split_device_number(device);
  const auto node = sysfs / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor)) / "device";
  const auto vendor = read_sysfs_hex(node / "vendor");
  if (!vendor) return std::nullopt;
  const auto id = read_sysfs_hex(node / "device");
  if (!id) return std::nullopt;
  foundation::log::info(kLogTarget, "Compositor GPU hint: vendor=" + hex4(*vendor) + ", device=" + hex4(*id) +
                                        " (from dev " + std::to_string(major) + ":" + std::to_string(minor) + ")");
  return GpuIds{*vendor, *id};
}

}  // namespace zeph_ce_linux::linux
