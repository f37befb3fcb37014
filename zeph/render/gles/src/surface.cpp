// Window surfaces: an EGL window surface on the X connection, and a texture
// of our own that frames are drawn into and blitted from at present.
#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "gl_backend.hpp"
#include "zeph/gpu/format_text.hpp"

namespace zeph::gpu::gles {

namespace {

// The EGL surface of one X window. EGL allows one per window, so every
// GlSurface of that window (an old context's and the one made after a lost
// device) shares it; the last one destroys it.
struct EglWindowSurface {
  std::shared_ptr<EglDisplay> display;
  EGLSurface surface = EGL_NO_SURFACE;
  ~EglWindowSurface() {
    if (eglGetCurrentSurface(EGL_DRAW) == surface)
      eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, eglGetCurrentContext());
    eglDestroySurface(display->display, surface);
  }
};

std::expected<std::shared_ptr<EglWindowSurface>, std::string> window_surface(const std::shared_ptr<EglDisplay>& display,
                                                                             EGLConfig config, std::uint32_t window,
                                                                             bool replace) {
  static std::mutex mutex;
  static std::map<std::pair<EGLDisplay, std::uint32_t>, std::weak_ptr<EglWindowSurface>> surfaces;
  std::lock_guard lock(mutex);
  auto& slot = surfaces[{display->display, window}];
  if (auto existing = slot.lock(); existing && !replace) return existing;
  auto create = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
      eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
  EGLSurface surface = create ? create(display->display, config, &window, nullptr) : EGL_NO_SURFACE;
  if (surface == EGL_NO_SURFACE)
    return std::unexpected(format("eglCreatePlatformWindowSurfaceEXT failed: {}", egl_error_name(eglGetError())));
  auto made = std::make_shared<EglWindowSurface>();
  made->display = display;
  made->surface = surface;
  slot = made;
  return made;
}

class GlSurface final : public Surface {
 public:
  GlSurface(std::shared_ptr<EglDisplay> display, XcbWindowHandle window)
      : display_(std::move(display)), window_(window) {}
  ~GlSurface() override;
  SurfaceCapabilities capabilities(const Adapter& adapter) override;
  void configure(const std::shared_ptr<Device>& device, const SurfaceConfiguration& configuration) override;
  SurfaceTexture get_current_texture() override;
  void present() override;

 private:
  // The config whose native visual is the window's, or nothing.
  std::optional<EGLConfig> window_config();

  std::shared_ptr<EglDisplay> display_;
  XcbWindowHandle window_;
  std::optional<std::optional<EGLConfig>> config_;
  bool config_has_alpha_ = false;
  std::shared_ptr<GlDevice> device_;
  SurfaceConfiguration configuration_;
  bool configured_ = false;
  std::shared_ptr<EglWindowSurface> window_surface_;
  EGLSurface egl_surface_ = EGL_NO_SURFACE;
  std::shared_ptr<GlTexture> texture_;
  bool lost_ = false;
  bool interval_set_ = false;
};

GlSurface::~GlSurface() = default;

std::optional<EGLConfig> GlSurface::window_config() {
  if (config_) return *config_;
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                           EGL_RED_SIZE,     8,              EGL_GREEN_SIZE,      8,
                           EGL_BLUE_SIZE,    8,              EGL_NONE};
  EGLint count = 0;
  eglChooseConfig(display_->display, wanted, nullptr, 0, &count);
  std::vector<EGLConfig> configs(std::max(count, 0));
  if (count > 0) eglChooseConfig(display_->display, wanted, configs.data(), count, &count);
  config_ = std::optional<EGLConfig>();
  for (auto config : configs) {
    EGLint visual = 0, alpha = 0;
    eglGetConfigAttrib(display_->display, config, EGL_NATIVE_VISUAL_ID, &visual);
    if (std::uint32_t(visual) != window_.visual_id) continue;
    eglGetConfigAttrib(display_->display, config, EGL_ALPHA_SIZE, &alpha);
    config_ = std::optional<EGLConfig>(config);
    config_has_alpha_ = alpha > 0;
    return *config_;
  }
  // Mesa's software driver lists configs for the root depth's visuals only;
  // a window of depth 32 then takes a config with 8 alpha bits, a window of
  // depth 24 one without, whichever visual the config names.
  auto* connection = static_cast<xcb_connection_t*>(window_.connection);
  auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window_.window), nullptr);
  if (!geometry) return *config_;
  int depth = geometry->depth;
  std::free(geometry);
  if (depth != 24 && depth != 32) return *config_;
  for (auto config : configs) {
    EGLint alpha = 0;
    eglGetConfigAttrib(display_->display, config, EGL_ALPHA_SIZE, &alpha);
    if ((alpha == 8) != (depth == 32)) continue;
    config_ = std::optional<EGLConfig>(config);
    config_has_alpha_ = depth == 32;
    break;
  }
  return *config_;
}

SurfaceCapabilities GlSurface::capabilities(const Adapter& adapter) {
  const auto* gl_adapter = dynamic_cast<const GlAdapter*>(&adapter);
  if (!gl_adapter || !window_config()) return {};
  SurfaceCapabilities capabilities;
  // Frames are drawn into a texture of ours, so any renderable 8-bit format will do.
  for (auto format : {TextureFormat::Bgra8Unorm, TextureFormat::Rgba8Unorm})
    if (contains(gl_adapter->format_features(format).allowed_usages, TextureUsage::RenderAttachment | TextureUsage::CopySrc))
      capabilities.formats.push_back(format);
  capabilities.present_modes = {PresentMode::Fifo, PresentMode::Immediate};
  if (config_has_alpha_)
    capabilities.alpha_modes = {CompositeAlphaMode::Opaque, CompositeAlphaMode::PreMultiplied};
  else
    capabilities.alpha_modes = {CompositeAlphaMode::Opaque};
  capabilities.usages = TextureUsage::RenderAttachment | TextureUsage::CopySrc;
  return capabilities;
}

void GlSurface::configure(const std::shared_ptr<Device>& device, const SurfaceConfiguration& configuration) {
  auto gl_device = std::dynamic_pointer_cast<GlDevice>(device);
  auto fail = [&](const std::string& message) {
    device->report_error({ErrorKind::Validation, "In Surface::configure: " + message});
  };
  if (!gl_device || gl_device->core()->display != display_) return fail("the device does not draw on this surface's display");
  if (device->is_lost()) return;
  gl_device->check_thread("surface");
  auto config = window_config();
  if (!config) return fail(format("no EGL config matches the window's visual 0x{:x}", window_.visual_id));
  // The adapter behind the device decides the formats; the device knows the same format table.
  bool format_ok = contains(device->format_features(configuration.format).allowed_usages,
                            TextureUsage::RenderAttachment | TextureUsage::CopySrc) &&
                   (configuration.format == TextureFormat::Bgra8Unorm || configuration.format == TextureFormat::Rgba8Unorm);
  if (!format_ok) return fail(format("format {} is not supported by this surface", format_name(configuration.format)));
  bool alpha_ok = configuration.alpha_mode == CompositeAlphaMode::Opaque ||
                  configuration.alpha_mode == CompositeAlphaMode::Auto ||
                  (config_has_alpha_ && configuration.alpha_mode == CompositeAlphaMode::PreMultiplied);
  if (!alpha_ok)
    return fail(format("alpha mode {} is not supported by this surface", alpha_mode_name(configuration.alpha_mode)));
  if (!contains(TextureUsage::RenderAttachment | TextureUsage::CopySrc, configuration.usage))
    return fail(format("usages {} are not supported by this surface", usage_names(configuration.usage)));
  auto max = device->limits().max_texture_dimension_2d;
  if (configuration.width == 0 || configuration.height == 0 || configuration.width > max || configuration.height > max)
    return fail(format("size {}x{} is outside 1..{}", configuration.width, configuration.height, max));

  if (!window_surface_ || lost_) {
    // A lost surface is made anew rather than shared.
    auto made = window_surface(display_, *config, window_.window, lost_);
    if (!made) return fail(made.error());
    window_surface_ = *made;
    egl_surface_ = window_surface_->surface;
    lost_ = false;
    interval_set_ = false;
  }
  if (device_ != gl_device) interval_set_ = false;
  if (configuration_.present_mode != configuration.present_mode) interval_set_ = false;
  device_ = gl_device;
  configuration_ = configuration;
  texture_ = std::static_pointer_cast<GlTexture>(device->create_texture(
      {"surface_texture", {configuration.width, configuration.height}, configuration.format, 1,
       TextureUsage::RenderAttachment | TextureUsage::CopySrc | configuration.usage}));
  configured_ = true;
}

SurfaceTexture GlSurface::get_current_texture() {
  if (!configured_ || !device_) return {SurfaceStatus::Validation, nullptr};
  if (device_->is_lost()) return {SurfaceStatus::Lost, nullptr};
  if (lost_) return {SurfaceStatus::Lost, nullptr};
  EGLint width = 0;
  if (!eglQuerySurface(display_->display, egl_surface_, EGL_WIDTH, &width)) {
    EGLint error = eglGetError();
    if (error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW) {
      lost_ = true;
      return {SurfaceStatus::Lost, nullptr};
    }
  }
  return {SurfaceStatus::Success, texture_};
}

void GlSurface::present() {
  if (!configured_ || !device_ || device_->is_lost() || lost_) return;
  device_->check_thread("surface");
  auto& core = *device_->core();
  if (!eglMakeCurrent(display_->display, egl_surface_, egl_surface_, core.context)) {
    EGLint error = eglGetError();
    if (error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW) lost_ = true;
    device_->make_current_surfaceless();
    return;
  }
  device_->state.forget();
  if (!interval_set_) {
    // FIFO waits for the vertical blank; immediate does not.
    eglSwapInterval(display_->display, configuration_.present_mode == PresentMode::Immediate ? 0 : 1);
    interval_set_ = true;
  }
  EGLint window_height = 0;
  eglQuerySurface(display_->display, egl_surface_, EGL_HEIGHT, &window_height);
  // The texture's row 0 is its top: blit it upside down onto the window's
  // top left, one texel per pixel, whatever size the window has now.
  auto w = GLint(texture_->width()), h = GLint(texture_->height());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, device_->framebuffer_for(*texture_));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitFramebuffer(0, 0, w, h, 0, window_height, w, window_height - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (config_has_alpha_ && configuration_.alpha_mode != CompositeAlphaMode::PreMultiplied) {
    // An opaque window on a 32-bit visual: whatever alpha the frame has, the
    // compositor must see 1.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  }
  device_->check_gl("presenting a surface texture");
  if (!eglSwapBuffers(display_->display, egl_surface_)) {
    EGLint error = eglGetError();
    if (error == EGL_BAD_SURFACE || error == EGL_BAD_NATIVE_WINDOW) lost_ = true;
  }
  device_->make_current_surfaceless();
}

}  // namespace

std::expected<std::shared_ptr<Surface>, std::string> GlInstance::create_surface(const WindowHandle& window) {
  const auto& xcb = std::get<XcbWindowHandle>(window);
  if (!xcb.connection) return std::unexpected("the window has no X connection");
  if (xcb.window == 0) return std::unexpected("the window id is zero");
  auto display = window_display(xcb.connection, xcb.screen);
  if (!display) return std::unexpected(display.error());
  return std::make_shared<GlSurface>(*display, xcb);
}

}  // namespace zeph::gpu::gles
