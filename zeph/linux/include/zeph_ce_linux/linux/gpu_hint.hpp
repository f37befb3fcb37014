#pragma once

// Which GPU the display server draws with, from the device number of its
// render node, so the renderer can prefer the same one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace zeph_ce_linux::linux {

struct GpuIds {
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  bool operator==(const GpuIds&) const = default;
};

// The major and minor numbers of a character device, as the C library
// encodes them.
[[nodiscard]] std::pair<std::uint64_t, std::uint64_t> split_device_number(std::uint64_t device);

// The PCI vendor and device ids of the character device `device` from
// "<sysfs>/dev/char/MAJOR:MINOR/device/{vendor,device}"; none when either is
// missing or unreadable. Logs the hint it found.
[[nodiscard]] std::optional<GpuIds> compositor_gpu_hint(std::uint64_t device,
                                                        const std::filesystem::path& sysfs = "/sys");

// A sysfs number such as "0x10de\n"; none for a missing file, an empty or
// signed value, a bad digit or more than 32 bits.
[[nodiscard]] std::optional<std::uint32_t> read_sysfs_hex(const std::filesystem::path& path);

}  // namespace zeph_ce_linux::linux
