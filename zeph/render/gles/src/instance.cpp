// The instance and its adapters: EGL devices, each probed once through a
// short-lived context on its own device display.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>

#include "gl_backend.hpp"
#include "zeph/gpu/format_text.hpp"

namespace zeph::gpu::gles {

std::string egl_error_name(EGLint error) {
  switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
  }
  return format("EGL error 0x{:x}", error);
}

EglDisplay::~EglDisplay() {
  // Device and surfaceless displays are shared by everything in the process
  // that asks for the same device; terminating them is left to process exit.
  if (display != EGL_NO_DISPLAY && native) eglTerminate(display);
}

namespace {

bool has_word(std::string_view list, std::string_view word) {
  std::size_t at = 0;
  while ((at = list.find(word, at)) != std::string_view::npos) {
    bool starts = at == 0 || list[at - 1] == ' ';
    bool ends = at + word.size() == list.size() || list[at + word.size()] == ' ';
    if (starts && ends) return true;
    at += word.size();
  }
  return false;
}

template <typename T>
T proc(const char* name) {
  return reinterpret_cast<T>(eglGetProcAddress(name));
}

// "0x10de\n" from sysfs, or 0.
std::uint32_t read_pci_id(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return 0;
  try {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  } catch (...) {
    return 0;
  }
}

// Restores whatever context was current on this thread.
class CurrentContextGuard {
 public:
  CurrentContextGuard()
      : display_(eglGetCurrentDisplay()),
        draw_(eglGetCurrentSurface(EGL_DRAW)),
        read_(eglGetCurrentSurface(EGL_READ)),
        context_(eglGetCurrentContext()) {}
  ~CurrentContextGuard() {
    if (display_ != EGL_NO_DISPLAY) eglMakeCurrent(display_, draw_, read_, context_);
  }
  CurrentContextGuard(const CurrentContextGuard&) = delete;
  CurrentContextGuard& operator=(const CurrentContextGuard&) = delete;

 private:
  EGLDisplay display_;
  EGLSurface draw_, read_;
  EGLContext context_;
};

GLint gl_int(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

std::uint32_t sample_counts(GLenum internal) {
  std::uint32_t counts = 1;
  GLint n = 0;
  glGetInternalformativ(GL_RENDERBUFFER, internal, GL_NUM_SAMPLE_COUNTS, 1, &n);
  std::vector<GLint> samples(std::max(n, 0));
  if (n > 0) glGetInternalformativ(GL_RENDERBUFFER, internal, GL_SAMPLES, n, samples.data());
  for (GLint s : samples)
    if (s > 0 && s <= 8 && (s & (s - 1)) == 0) counts |= std::uint32_t(s);
  return counts;
}

// Queries the GL side of an adapter on its current probe context.
void probe_gl(AdapterProbe& probe, const CapabilityOverrides& overrides) {
  probe.info.name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  probe.info.driver_info = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  probe.extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  auto& limits = probe.limits;
  limits = Limits::portable_baseline();
  limits.max_texture_dimension_2d = gl_int(GL_MAX_TEXTURE_SIZE);
  limits.max_uniform_buffers_per_shader_stage =
      std::min(gl_int(GL_MAX_VERTEX_UNIFORM_BLOCKS), gl_int(GL_MAX_FRAGMENT_UNIFORM_BLOCKS));
  GLint vertex_storage = gl_int(GL_MAX_VERTEX_SHADER_STORAGE_BLOCKS);
  GLint fragment_storage = gl_int(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS);
  limits.max_storage_buffers_per_shader_stage = std::min(vertex_storage, fragment_storage);
  limits.max_sampled_textures_per_shader_stage =
      std::min(gl_int(GL_MAX_TEXTURE_IMAGE_UNITS), gl_int(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS));
  limits.max_samplers_per_shader_stage = limits.max_sampled_textures_per_shader_stage;
  limits.max_uniform_buffer_binding_size = gl_int(GL_MAX_UNIFORM_BLOCK_SIZE);
  GLint64 storage_size = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &storage_size);
  limits.max_storage_buffer_binding_size = std::uint64_t(storage_size);
  limits.min_uniform_buffer_offset_alignment = gl_int(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT);
  limits.min_storage_buffer_offset_alignment = gl_int(GL_SHADER_STORAGE_BUFFER_OFFSET_ALIGNMENT);
  limits.max_buffer_size = std::max<std::uint64_t>(limits.max_storage_buffer_binding_size, 1ull << 30);
  limits.max_color_attachments = gl_int(GL_MAX_COLOR_ATTACHMENTS);
  limits.max_compute_workgroup_storage_size = gl_int(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE);
  limits.max_compute_invocations_per_workgroup = gl_int(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS);
  GLint size[3] = {0, 0, 0}, count = 0;
  for (GLuint i = 0; i < 3; ++i) glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_SIZE, i, &size[i]);
  glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &count);
  limits.max_compute_workgroup_size_x = size[0];
  limits.max_compute_workgroup_size_y = size[1];
  limits.max_compute_workgroup_size_z = size[2];
  limits.max_compute_workgroups_per_dimension = std::min(count, 65535);
  // Bind groups are laid out in blocks of binding points (binding_table.h);
  // the groups that fit every kind of binding point are the ones offered.
  GLint points = std::min({gl_int(GL_MAX_UNIFORM_BUFFER_BINDINGS), gl_int(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS),
                           gl_int(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS)});
  limits.max_bind_groups = std::min<std::uint32_t>(4, points / ZEPH_GL_BINDINGS_PER_GROUP);
  limits.max_bindings_per_bind_group = ZEPH_GL_BINDINGS_PER_GROUP;

  probe.storage = {vertex_storage > 0 && !overrides.no_vertex_storage, fragment_storage > 0};
  if (has_word(probe.extensions, "GL_EXT_blend_func_extended") && !overrides.no_dual_source)
    probe.features = probe.features | Feature::DualSourceBlending;

  auto color = [](GLenum internal) {
    return TextureFormatFeatures{TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding |
                                     TextureUsage::RenderAttachment,
                                 sample_counts(internal), true, true};
  };
  auto index = [](TextureFormat f) { return std::size_t(f); };
  probe.formats[index(TextureFormat::R8Unorm)] = color(GL_R8);
  probe.formats[index(TextureFormat::Rg8Unorm)] = color(GL_RG8);
  probe.formats[index(TextureFormat::Rgba8Unorm)] = color(GL_RGBA8);
  probe.formats[index(TextureFormat::Rgba8UnormSrgb)] = color(GL_SRGB8_ALPHA8);
  // Bgra8Unorm is kept as RGBA8 and moved in BGRA byte order by the driver,
  // which needs the three extensions below.
  bool bgra = has_word(probe.extensions, "GL_EXT_texture_format_BGRA8888") &&
              has_word(probe.extensions, "GL_MESA_bgra") && has_word(probe.extensions, "GL_EXT_read_format_bgra");
  if (bgra && !overrides.no_bgra8_usage) probe.formats[index(TextureFormat::Bgra8Unorm)] = color(GL_RGBA8);
  probe.formats[index(TextureFormat::Rgba32Uint)] = {
      TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding | TextureUsage::RenderAttachment, 1,
      false, false};
  if (overrides.limits) limits = *overrides.limits;
  if (overrides.max_sample_count)
    for (auto& format : probe.formats) format.sample_counts &= (*overrides.max_sample_count << 1) - 1;
  if (!probe.storage.vertex || !probe.storage.fragment) {
    // Storage readable in one stage only is no use to a render pipeline.
    limits.max_storage_buffers_per_shader_stage = 0;
  }
}

std::expected<AdapterProbe, std::string> probe_device(EGLDeviceEXT device, const CapabilityOverrides& overrides) {
  auto query_string = proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  auto platform_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  if (!query_string || !platform_display) return std::unexpected("EGL cannot query devices");
  AdapterProbe probe;
  probe.info.backend = Backend::Gl;
  const char* device_extensions = query_string(device, EGL_EXTENSIONS);
  std::string_view extensions = device_extensions ? device_extensions : "";
  probe.info.device_type = has_word(extensions, "EGL_MESA_device_software") ? DeviceType::Cpu : DeviceType::Other;
  if (has_word(extensions, "EGL_EXT_device_drm_render_node")) {
    if (const char* node = query_string(device, EGL_DRM_RENDER_NODE_FILE_EXT)) {
      std::string name = std::string(node).substr(std::string(node).rfind('/') + 1);
      probe.info.vendor = read_pci_id("/sys/class/drm/" + name + "/device/vendor");
      probe.info.device = read_pci_id("/sys/class/drm/" + name + "/device/device");
    }
  }
  EGLDisplay display = platform_display(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return std::unexpected(format("eglInitialize failed: {}", egl_error_name(eglGetError())));
  if (has_word(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    auto driver_name = proc<const char* (*)(EGLDisplay)>("eglGetDisplayDriverName");
    if (const char* driver = driver_name ? driver_name(display) : nullptr) probe.info.driver = driver;
  }
  CurrentContextGuard guard;
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
  if (context == EGL_NO_CONTEXT)
    return std::unexpected(format("no GLES 3.1 context: {}", egl_error_name(eglGetError())));
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    eglDestroyContext(display, context);
    return std::unexpected(format("eglMakeCurrent failed: {}", egl_error_name(eglGetError())));
  }
  probe_gl(probe, overrides);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  return probe;
}

}  // namespace

std::expected<std::shared_ptr<Instance>, std::string> create_instance(const InstanceOptions& options) {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!client || !has_word(client, "EGL_EXT_device_enumeration") || !has_word(client, "EGL_EXT_platform_device"))
    return std::unexpected("EGL offers no device enumeration");
  return std::make_shared<GlInstance>(options);
}

std::vector<std::shared_ptr<Adapter>> GlInstance::enumerate_adapters() {
  std::lock_guard lock(mutex_);
  if (enumerated_) return adapters_;
  enumerated_ = true;
  auto query_devices = proc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  EGLint count = 0;
  if (!query_devices || !query_devices(0, nullptr, &count) || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(count);
  query_devices(count, devices.data(), &count);
  for (EGLint i = 0; i < count; ++i) {
    auto probe = probe_device(devices[i], options_.overrides);
    if (probe) adapters_.push_back(std::make_shared<GlAdapter>(shared_from_this(), devices[i], std::move(*probe)));
  }
  return adapters_;
}

std::expected<std::shared_ptr<EglDisplay>, std::string> GlInstance::display_for(const GlAdapter& adapter) {
  std::lock_guard lock(mutex_);
  if (window_display_) return window_display_;
  if (device_display_) return device_display_;
  auto platform_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  EGLDisplay display = platform_display(EGL_PLATFORM_DEVICE_EXT, adapter.egl_device(), nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return std::unexpected(format("eglInitialize failed: {}", egl_error_name(eglGetError())));
  device_display_ = std::make_shared<EglDisplay>();
  device_display_->display = display;
  return device_display_;
}

namespace {
// EGL hands out one EGLDisplay per native connection, and terminating it ends
// it for every user: instances made one after the other (a new context after a
// lost device) share it through this table, and the last one terminates it.
std::expected<std::shared_ptr<EglDisplay>, std::string> shared_window_display(void* xcb_connection, int screen) {
  static std::mutex mutex;
  static std::map<void*, std::weak_ptr<EglDisplay>> displays;
  std::lock_guard lock(mutex);
  if (auto existing = displays[xcb_connection].lock()) return existing;
  auto platform_display = proc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!platform_display || !client || !has_word(client, "EGL_EXT_platform_xcb"))
    return std::unexpected("EGL offers no XCB platform");
  const EGLint attributes[] = {EGL_PLATFORM_XCB_SCREEN_EXT, screen, EGL_NONE};
  EGLDisplay display = platform_display(EGL_PLATFORM_XCB_EXT, xcb_connection, attributes);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    return std::unexpected(format("eglInitialize failed on the X connection: {}", egl_error_name(eglGetError())));
  auto shared = std::make_shared<EglDisplay>();
  shared->display = display;
  shared->native = xcb_connection;
  displays[xcb_connection] = shared;
  return shared;
}
}  // namespace

std::expected<std::shared_ptr<EglDisplay>, std::string> GlInstance::window_display(void* xcb_connection, int screen) {
  std::lock_guard lock(mutex_);
  if (window_display_) {
    if (window_display_->native != xcb_connection)
      return std::unexpected("the GL instance already draws to another X connection");
    return window_display_;
  }
  if (device_display_) return std::unexpected("the GL instance already made a device without a window");
  auto display = shared_window_display(xcb_connection, screen);
  if (!display) return std::unexpected(display.error());
  window_display_ = *display;
  return window_display_;
}

// ----- adapter ------------------------------------------------------------------

GlAdapter::GlAdapter(std::shared_ptr<GlInstance> instance, EGLDeviceEXT device, AdapterProbe probe)
    : instance_(std::move(instance)), device_(device), probe_(std::move(probe)) {}

TextureFormatFeatures GlAdapter::format_features(TextureFormat format) const { return probe_.formats[std::size_t(format)]; }

std::expected<std::shared_ptr<Device>, std::string> GlAdapter::request_device(const DeviceDescriptor& descriptor) {
  auto missing = descriptor.required_features & ~probe_.features;
  if (any(missing)) return std::unexpected(format("Unsupported features were requested: {}", feature_names(missing)));
  if (auto problem = probe_.limits.first_unsupported(descriptor.required_limits)) return std::unexpected(*problem);
  auto display = instance_->display_for(*this);
  if (!display) return std::unexpected(display.error());

  eglBindAPI(EGL_OPENGL_ES_API);
  std::string_view display_extensions = eglQueryString((*display)->display, EGL_EXTENSIONS);
  std::vector<EGLint> attributes = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1};
#ifndef NDEBUG
  attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
#endif
  bool robust = has_word(display_extensions, "EGL_EXT_create_context_robustness");
  if (robust)
    attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT, EGL_LOSE_CONTEXT_ON_RESET_EXT});
  attributes.push_back(EGL_NONE);
  EGLContext context = eglCreateContext((*display)->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes.data());
  if (context == EGL_NO_CONTEXT)
    return std::unexpected(format("eglCreateContext failed: {}", egl_error_name(eglGetError())));
  auto core = std::make_shared<GlCore>();
  core->display = *display;
  core->context = context;
  core->thread = std::this_thread::get_id();
  if (!eglMakeCurrent(core->display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return std::unexpected(format("eglMakeCurrent failed: {}", egl_error_name(eglGetError())));
  auto device = std::make_shared<GlDevice>(core, descriptor, probe_);
  return std::shared_ptr<Device>(device);
}

}  // namespace zeph::gpu::gles
