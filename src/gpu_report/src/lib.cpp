#include <string>

#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_zeph/crash_reporting.hpp"
#include "quarn_zeph/gpu_report.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::gpu_report {

std::string clean_text(std::string_view text) {
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size() && characters < 128;) {
    const foundation::Utf8Char c = foundation::decode_utf8_at(text, at);
    at += c.length;
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) continue;
    foundation::append_utf8(kept, c.code_point);
    ++characters;
  }
  return std::string(foundation::trim_unicode_space(kept));
}

void report_gpu(const std::optional<GpuDescription>& description) {
  if (!description) return;
  const std::string device = clean_text(description->device_name);
  std::string joined;
  for (const std::string& part : {clean_text(description->driver_name), clean_text(description->driver_info)}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += part;
  }
  const std::string driver = clean_text(joined);
  const char* software = description->software_emulated ? "true" : "false";
  logging::log("info", "gpu: " + device + " (driver: " + driver + ", software: " + software + ", fallback: false)");
  if (!device.empty()) crash_reporting::set_tag("gpu", device);
  if (!driver.empty()) crash_reporting::set_tag("gpu.driver", driver);
  crash_reporting::set_tag("gpu.software", software);
}

}  // namespace quarn_zeph::gpu_report
