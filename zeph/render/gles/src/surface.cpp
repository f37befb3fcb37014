// Window surfaces.
#include "gl_backend.hpp"

namespace zeph::gpu::gles {

std::expected<std::shared_ptr<Surface>, std::string> GlInstance::create_surface(const WindowHandle&) {
  return std::unexpected("window surfaces are not built yet");
}

}  // namespace zeph::gpu::gles
