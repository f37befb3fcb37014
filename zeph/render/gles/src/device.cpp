// The GL device: its context, object creation and the program cache.
#include <algorithm>
#include <cstring>

#include "gl_backend.hpp"
#include "zeph/gpu/format_text.hpp"
#include "foundation/panic.hpp"

namespace zeph::gpu::gles {

GlFormat gl_format(TextureFormat format) {
  switch (format) {
    case TextureFormat::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::Rg8Unorm: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Bgra8Unorm: return {GL_RGBA8, GL_BGRA_EXT, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba32Uint: return {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

// ----- core and garbage ---------------------------------------------------------

void GlCore::release(GLenum kind, GLuint name, std::uint64_t texture_id) {
  if (name == 0 && texture_id == 0) return;
  std::lock_guard lock(mutex);
  if (name) garbage.emplace_back(kind, name);
  if (texture_id) dead_textures.push_back(texture_id);
}

GlCore::~GlCore() {
  if (context != EGL_NO_CONTEXT) {
    if (eglGetCurrentContext() == context) eglMakeCurrent(display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display->display, context);
  }
}

GlTexture::~GlTexture() {
  if (external) return;
  core_->release(renderbuffer ? GL_RENDERBUFFER : GL_TEXTURE, renderbuffer ? renderbuffer : texture, id());
}

void GlTexture::ensure() {
  if (made_ || !is_valid() || core_->lost) return;
  made_ = true;
  auto f = gl_format(format());
  if (sample_count() > 1) {
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(sample_count()), f.internal, GLsizei(width()), GLsizei(height()));
    return;
  }
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexStorage2D(GL_TEXTURE_2D, 1, f.internal, GLsizei(width()), GLsizei(height()));
  // Complete without a sampler: texelFetch of integer textures needs nearest filtering.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

GlBuffer::~GlBuffer() { core_->release(GL_ARRAY_BUFFER, buffer); }

void GlBuffer::ensure() {
  if (!is_valid() || core_->lost) return;
  if (!made_) {
    made_ = true;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    // Buffers start zeroed, as every GPU interface of this shape promises.
    std::vector<std::byte> zeros(size());
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(size()), zeros.data(), GL_DYNAMIC_DRAW);
  }
  // Contents mapped at creation arrive whenever the mapping ends, even after first use.
  if (auto initial = take_initial_contents()) {
    glBindBuffer(GL_COPY_WRITE_BUFFER, buffer);
    glBufferSubData(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(initial->size()), initial->data());
  }
}

GlSampler::~GlSampler() { core_->release(GL_SAMPLER, sampler); }

void GlSampler::ensure() {
  if (made_ || !is_valid() || core_->lost) return;
  made_ = true;
  auto wrap = [](AddressMode mode) {
    return mode == AddressMode::Repeat ? GL_REPEAT : mode == AddressMode::MirrorRepeat ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE;
  };
  auto filter = [](FilterMode mode) { return mode == FilterMode::Linear ? GL_LINEAR : GL_NEAREST; };
  const auto& d = descriptor();
  glGenSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap(d.address_mode_u));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap(d.address_mode_v));
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter(d.mag_filter));
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter(d.min_filter));
}

void upload_texture(GlTexture& texture, std::uint32_t x, std::uint32_t y, Extent size, std::uint32_t bytes_per_row,
                    const void* data) {
  auto f = gl_format(texture.format());
  glBindTexture(GL_TEXTURE_2D, texture.texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytes_per_row / bytes_per_texel(texture.format())));
  glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x), GLint(y), GLsizei(size.width), GLsizei(size.height), f.format, f.type, data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// ----- device -------------------------------------------------------------------

namespace {
void GL_APIENTRY debug_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei length, const GLchar* message,
                               const void* user) {
  auto* device = static_cast<GlDevice*>(const_cast<void*>(user));
  device->note_debug_message(type, severity, std::string(message, length < 0 ? std::strlen(message) : length));
}
}  // namespace

GlDevice::GlDevice(std::shared_ptr<GlCore> core, const DeviceDescriptor& descriptor, AdapterProbe probe)
    : Device(descriptor.label, descriptor.required_features, descriptor.required_limits),
      core_(std::move(core)),
      probe_(std::move(probe)),
      queue_(std::make_unique<GlQueue>(*this)) {
  if (probe_.extensions.find("GL_KHR_debug") != std::string::npos) {
    auto callback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKKHRPROC>(eglGetProcAddress("glDebugMessageCallbackKHR"));
    if (callback) {
      glEnable(GL_DEBUG_OUTPUT_KHR);
      glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS_KHR);
      callback(debug_message, this);
      has_debug_ = true;
    }
  }
  get_reset_status_ =
      reinterpret_cast<PFNGLGETGRAPHICSRESETSTATUSKHRPROC>(eglGetProcAddress("glGetGraphicsResetStatusKHR"));
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
}

GlDevice::~GlDevice() {
  if (core_->on_device_thread() && !core_->lost) {
    make_current_surfaceless();
    if (has_debug_) {
      auto callback = reinterpret_cast<PFNGLDEBUGMESSAGECALLBACKKHRPROC>(eglGetProcAddress("glDebugMessageCallbackKHR"));
      callback(nullptr, nullptr);
    }
  }
  queue_.reset();
}

Queue& GlDevice::queue() {
  check_thread("queue");
  return *queue_;
}

void GlDevice::check_thread(const char* what) const {
  if (!core_->on_device_thread())
    foundation::fatal(format("The {} of GPU device '{}' was used on a thread other than the device's thread", what,
                                  label()));
}

void GlDevice::make_current_surfaceless() {
  if (eglGetCurrentContext() != core_->context || eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE) {
    eglMakeCurrent(core_->display->display, EGL_NO_SURFACE, EGL_NO_SURFACE, core_->context);
    state.forget();
  }
}

void GlDevice::note_debug_message(GLenum type, GLenum, const std::string& message) {
  if (type == GL_DEBUG_TYPE_ERROR_KHR) debug_errors_.push_back(message);
}

void GlDevice::check_gl(const std::string& what) {
  if (core_->lost) return;
  GLenum error = GL_NO_ERROR;
#ifndef NDEBUG
  error = glGetError();
  while (glGetError() != GL_NO_ERROR) {
  }
#endif
  if (error == GL_NO_ERROR && debug_errors_.empty()) return;
  std::string detail = debug_errors_.empty() ? format("GL error 0x{:04x}", error) : debug_errors_.front();
  debug_errors_.clear();
  if (error == GL_OUT_OF_MEMORY) return report_error({ErrorKind::OutOfMemory, "Out of Memory"});
  report_error({ErrorKind::Validation, format("{}: {}", what, detail)});
}

void GlDevice::collect_garbage() {
  std::vector<std::pair<GLenum, GLuint>> garbage;
  std::vector<std::uint64_t> dead;
  {
    std::lock_guard lock(core_->mutex);
    garbage.swap(core_->garbage);
    dead.swap(core_->dead_textures);
  }
  for (auto id : dead) {
    if (auto found = framebuffers_.find(id); found != framebuffers_.end()) {
      if (state.framebuffer == found->second) state.framebuffer = ~0u;
      glDeleteFramebuffers(1, &found->second);
      framebuffers_.erase(found);
    }
  }
  for (auto [kind, name] : garbage) {
    switch (kind) {
      case GL_TEXTURE:
        glDeleteTextures(1, &name);
        for (auto& unit : state.textures)
          if (unit == name) unit = 0;
        break;
      case GL_RENDERBUFFER: glDeleteRenderbuffers(1, &name); break;
      case GL_ARRAY_BUFFER: glDeleteBuffers(1, &name); state.uniform_ranges = {}; state.storage_ranges = {}; break;
      case GL_SAMPLER: glDeleteSamplers(1, &name); state.samplers.fill(~0u); break;
      default: break;
    }
  }
}

void GlDevice::poll_reset_status() {
  if (core_->lost || !get_reset_status_) return;
  if (get_reset_status_() != GL_NO_ERROR) {
    core_->lost = true;
    mark_lost(DeviceLostReason::Unknown, "the GL context was reset");
  }
}

void GlDevice::simulate_device_loss() {
  core_->lost = true;
  mark_lost(DeviceLostReason::Unknown, "device loss simulated by a test");
}

TextureFormatFeatures GlDevice::format_features(TextureFormat format) const { return probe_.formats[std::size_t(format)]; }

std::shared_ptr<Texture> GlDevice::create_texture(const TextureDescriptor& descriptor) {
  auto problem = is_lost() ? std::nullopt : validate_texture(descriptor);
  auto texture = std::make_shared<GlTexture>(core_, descriptor, !problem && !is_lost());
  if (problem) report_error({ErrorKind::Validation, *problem});
  if (texture->is_valid() && core_->on_device_thread()) {
    make_current_surfaceless();
    texture->ensure();
    state.textures.fill(~0u);
    check_gl(format("Texture with '{}' label", descriptor.label));
  }
  return texture;
}

std::shared_ptr<Buffer> GlDevice::create_buffer(const BufferDescriptor& descriptor) {
  auto problem = is_lost() ? std::nullopt : validate_buffer(descriptor);
  auto buffer = std::make_shared<GlBuffer>(core_, descriptor, !problem && !is_lost());
  if (problem) report_error({ErrorKind::Validation, *problem});
  if (buffer->is_valid() && !descriptor.mapped_at_creation && core_->on_device_thread()) {
    make_current_surfaceless();
    buffer->ensure();
    check_gl(format("Buffer with '{}' label", descriptor.label));
  }
  return buffer;
}

std::shared_ptr<Sampler> GlDevice::create_sampler(const SamplerDescriptor& descriptor) {
  auto sampler = std::make_shared<GlSampler>(core_, descriptor, !is_lost());
  if (sampler->is_valid() && core_->on_device_thread()) {
    make_current_surfaceless();
    sampler->ensure();
  }
  return sampler;
}

std::shared_ptr<BindGroupLayout> GlDevice::create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) {
  std::optional<std::string> problem;
  for (const auto& entry : descriptor.entries)
    if (entry.binding >= limits().max_bindings_per_bind_group)
      problem = format("BindGroupLayout with '{}' label: binding {} is beyond the {} bindings of a group",
                            descriptor.label, entry.binding, limits().max_bindings_per_bind_group);
  if (problem && !is_lost()) report_error({ErrorKind::Validation, *problem});
  return std::make_shared<BindGroupLayout>(descriptor, !problem && !is_lost());
}

std::shared_ptr<PipelineLayout> GlDevice::create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) {
  auto problem = is_lost() ? std::nullopt : validate_pipeline_layout(descriptor);
  if (problem) report_error({ErrorKind::Validation, *problem});
  return std::make_shared<PipelineLayout>(descriptor, !problem && !is_lost());
}

std::shared_ptr<BindGroup> GlDevice::create_bind_group(const BindGroupDescriptor& descriptor) {
  auto problem = is_lost() ? std::nullopt : validate_bind_group(descriptor);
  if (problem) report_error({ErrorKind::Validation, *problem});
  return std::make_shared<BindGroup>(descriptor, !problem && !is_lost());
}

std::shared_ptr<ShaderModule> GlDevice::create_shader_module(const ShaderModuleDescriptor& descriptor) {
  std::optional<std::string> problem;
  for (const auto& entry : descriptor.entry_points)
    if (entry.glsl_es.empty())
      problem = format("ShaderModule with '{}' label: entry point '{}' has no GLSL ES source", descriptor.label,
                            entry.name);
  if (problem && !is_lost()) report_error({ErrorKind::Validation, *problem});
  return std::make_shared<ShaderModule>(descriptor, !problem && !is_lost());
}

std::shared_ptr<RenderPipeline> GlDevice::create_render_pipeline(const RenderPipelineDescriptor& descriptor) {
  auto problem = is_lost() ? std::nullopt : validate_render_pipeline(descriptor);
  if (problem) report_error({ErrorKind::Validation, *problem});
  auto pipeline = std::make_shared<GlRenderPipeline>(descriptor, !problem && !is_lost());
  if (pipeline->is_valid()) {
    // A module shared by several pipelines may list pairs for other layouts;
    // a pair applies where this pipeline's layout has a texture and a sampler
    // at its bindings.
    const auto& groups = descriptor.layout->descriptor().bind_group_layouts;
    auto has = [&](std::uint32_t group, std::uint32_t binding, BindingKind kind) {
      if (group >= groups.size() || !groups[group]) return false;
      const auto* entry = groups[group]->entry(binding);
      return entry && entry->kind == kind;
    };
    for (const auto* module : {descriptor.vertex.module.get(), descriptor.fragment.module.get()})
      for (const auto& pair : module->descriptor().texture_sampler_pairs)
        if (has(pair.texture_group, pair.texture_binding, BindingKind::Texture) &&
            has(pair.sampler_group, pair.sampler_binding, BindingKind::Sampler))
          pipeline->unit_samplers[ZEPH_GL_TEXTURE_UNIT(pair.texture_group, pair.texture_binding)] = {
              pair.sampler_group, pair.sampler_binding};
    if (core_->on_device_thread()) ensure_pipeline(*pipeline);
  }
  return pipeline;
}

GLuint GlDevice::compile(const ShaderModule& module, const EntryPoint& entry, std::string& log) {
  auto key = std::make_pair(module.id(), entry.name);
  if (auto found = shaders_.find(key); found != shaders_.end()) return found->second;
  GLuint shader = glCreateShader(entry.stage == ShaderStageKind::Vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const char* source = entry.glsl_es.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    log = text.c_str();
    glDeleteShader(shader);
    return 0;
  }
  shaders_[key] = shader;
  return shader;
}

bool GlDevice::ensure_pipeline(GlRenderPipeline& pipeline) {
  if (pipeline.program) return true;
  if (pipeline.failed || core_->lost) return false;
  make_current_surfaceless();
  const auto& d = pipeline.descriptor();
  std::array<std::string, 2> key = {format("{}:{}", d.vertex.module->id(), d.vertex.entry_point),
                                    format("{}:{}", d.fragment.module->id(), d.fragment.entry_point)};
  if (auto found = programs_.find(key); found != programs_.end()) {
    pipeline.program = found->second;
    return true;
  }
  auto fail = [&](const std::string& message) {
    pipeline.failed = true;
    debug_errors_.clear();
    report_error({ErrorKind::Validation, format("RenderPipeline with '{}' label: {}", d.label, message)});
    return false;
  };
  std::string log;
  GLuint vertex = compile(*d.vertex.module, *d.vertex.module->entry_point(d.vertex.entry_point), log);
  if (!vertex)
    return fail(format("entry point '{}' of module '{}' does not compile: {}", d.vertex.entry_point,
                            d.vertex.module->label(), log));
  GLuint fragment = compile(*d.fragment.module, *d.fragment.module->entry_point(d.fragment.entry_point), log);
  if (!fragment)
    return fail(format("entry point '{}' of module '{}' does not compile: {}", d.fragment.entry_point,
                            d.fragment.module->label(), log));
  GLuint program = glCreateProgram();
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    glDeleteProgram(program);
    return fail(format("the entry points do not link: {}", text.c_str()));
  }
  auto linked = std::make_shared<GlProgram>();
  linked->program = program;
  linked->base_instance_location = glGetUniformLocation(program, ZEPH_GL_BASE_INSTANCE_UNIFORM);
  programs_[key] = linked;
  pipeline.program = linked;
  check_gl(format("RenderPipeline with '{}' label", d.label));
  return true;
}

GLuint GlDevice::framebuffer_for(GlTexture& texture) {
  if (auto found = framebuffers_.find(texture.id()); found != framebuffers_.end()) return found->second;
  texture.ensure();
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  state.framebuffer = framebuffer;
  if (texture.renderbuffer)
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, texture.renderbuffer);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.texture, 0);
  GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    report_error({ErrorKind::Internal, format("Texture with '{}' label cannot be drawn to (framebuffer status 0x{:04x})",
                                                   texture.label(), status)});
  framebuffers_[texture.id()] = framebuffer;
  return framebuffer;
}

std::vector<std::byte> GlDevice::read_texture(const std::shared_ptr<Texture>& texture) {
  check_thread("readback");
  std::vector<std::byte> bytes(std::size_t(texture->width()) * texture->height() * bytes_per_texel(texture->format()));
  if (is_lost() || !texture->is_valid()) return bytes;
  if (texture->sample_count() != 1 || !contains(texture->usage(), TextureUsage::CopySrc)) {
    report_error({ErrorKind::Validation,
                  format("Texture with '{}' label cannot be read back: it needs one sample and the COPY_SRC usage",
                              texture->label())});
    return bytes;
  }
  make_current_surfaceless();
  queue_->flush_writes();
  auto& gl_texture = static_cast<GlTexture&>(*texture);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_for(gl_texture));
  state.framebuffer = ~0u;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  auto w = GLsizei(texture->width()), h = GLsizei(texture->height());
  if (texture->format() == TextureFormat::Rgba32Uint) {
    glReadPixels(0, 0, w, h, GL_RGBA_INTEGER, GL_UNSIGNED_INT, bytes.data());
  } else {
    // Every normalized format reads as RGBA bytes; narrower ones keep their channels.
    std::vector<std::byte> rgba(std::size_t(w) * h * 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    auto channels = bytes_per_texel(texture->format());
    for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
      for (std::uint32_t c = 0; c < channels; ++c) bytes[i * channels + c] = rgba[i * 4 + c];
      if (texture->format() == TextureFormat::Bgra8Unorm) std::swap(bytes[i * 4], bytes[i * 4 + 2]);
    }
  }
  check_gl(format("reading back Texture with '{}' label", texture->label()));
  return bytes;
}

}  // namespace zeph::gpu::gles
