#pragma once

#include <optional>
#include <string>
#include <string_view>

// One log line and three error-tracking tags naming the GPU and driver the
// window draws with, so that every later report carries them.
namespace quarn_zeph::gpu_report {

// What the renderer says of a window's GPU.
struct GpuDescription {
  std::string device_name;
  std::string driver_name;
  std::string driver_info;
  bool software_emulated = false;  // drawn by a CPU implementation
};

// Without control characters (U+0000 to U+001F, U+007F to U+009F), cut after
// 128 characters, trimmed.
[[nodiscard]] std::string clean_text(std::string_view text);

// Writes "gpu: <device> (driver: <driver>, software: <flag>, fallback: false)"
// and sets the tags "gpu", "gpu.driver" (each only when not empty) and
// "gpu.software"; nothing when there is no description.
void report_gpu(const std::optional<GpuDescription>& description);

}  // namespace quarn_zeph::gpu_report
