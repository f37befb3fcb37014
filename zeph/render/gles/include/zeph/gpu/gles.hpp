#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zeph/gpu/instance.hpp"

// The GLES 3.1 backend over EGL: the only code that talks to EGL and GL.
namespace zeph::gpu::gles {

// Lowered capabilities, so that one machine reaches the branches that
// weaker adapters take.
struct CapabilityOverrides {
  bool no_vertex_storage = false;  // storage buffers unreadable in vertex shaders
  bool no_dual_source = false;     // no dual-source blending
  bool no_bgra8_usage = false;     // Bgra8Unorm allows no usage at all
  std::optional<Limits> limits;    // replaces the adapter's limits
  std::optional<std::uint32_t> max_sample_count;  // no format allows more samples than this
};

struct InstanceOptions {
  CapabilityOverrides overrides;
};

// Fails when EGL cannot enumerate devices or offers no GLES platform.
std::expected<std::shared_ptr<Instance>, std::string> create_instance(const InstanceOptions& options = {});

}  // namespace zeph::gpu::gles
