#pragma once

// Internal declarations of the GLES backend. Only this folder includes EGL and GL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl31.h>
#include <GLES2/gl2ext.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zeph/gpu/gles.hpp"
#include "zeph/gpu/gles/binding_table.h"
#include "zeph/gpu/instance.hpp"

namespace zeph::gpu::gles {

std::string egl_error_name(EGLint error);

// An initialised EGLDisplay, terminated when the last user lets go.
struct EglDisplay {
  EGLDisplay display = EGL_NO_DISPLAY;
  void* native = nullptr;  // the xcb connection it was made from, or null
  ~EglDisplay();
};

// Everything an adapter learnt from its device when it was probed.
struct AdapterProbe {
  AdapterInfo info;
  Feature features = Feature::None;
  Limits limits;
  StorageStages storage;
  std::array<TextureFormatFeatures, 6> formats{};
  std::string extensions;
};

class GlInstance;

class GlAdapter final : public Adapter {
 public:
  GlAdapter(std::shared_ptr<GlInstance> instance, EGLDeviceEXT device, AdapterProbe probe);
  const AdapterInfo& info() const override { return probe_.info; }
  Feature features() const override { return probe_.features; }
  const Limits& limits() const override { return probe_.limits; }
  StorageStages storage_stages() const override { return probe_.storage; }
  TextureFormatFeatures format_features(TextureFormat format) const override;
  std::expected<std::shared_ptr<Device>, std::string> request_device(const DeviceDescriptor& descriptor) override;
  EGLDeviceEXT egl_device() const { return device_; }
  const AdapterProbe& probe() const { return probe_; }

 private:
  std::shared_ptr<GlInstance> instance_;
  EGLDeviceEXT device_;
  AdapterProbe probe_;
};

class GlInstance final : public Instance, public std::enable_shared_from_this<GlInstance> {
 public:
  explicit GlInstance(InstanceOptions options) : options_(std::move(options)) {}
  Backend backend() const override { return Backend::Gl; }
  std::vector<std::shared_ptr<Adapter>> enumerate_adapters() override;
  std::expected<std::shared_ptr<Surface>, std::string> create_surface(const WindowHandle& window) override;

  // The display a device of `adapter` lives on: the windows' display once a
  // surface exists, else the adapter's own device display.
  std::expected<std::shared_ptr<EglDisplay>, std::string> display_for(const GlAdapter& adapter);
  // The display of the windows, made from the first surface's connection;
  // another connection is refused.
  std::expected<std::shared_ptr<EglDisplay>, std::string> window_display(void* xcb_connection, int screen);
  const InstanceOptions& options() const { return options_; }

 private:
  InstanceOptions options_;
  std::mutex mutex_;
  std::shared_ptr<EglDisplay> window_display_;
  std::shared_ptr<EglDisplay> device_display_;
  std::vector<std::shared_ptr<Adapter>> adapters_;
  bool enumerated_ = false;
};

// GL texture formats: the sized internal format and the upload format.
struct GlFormat {
  GLenum internal;
  GLenum format;
  GLenum type;
};
GlFormat gl_format(TextureFormat format);

class GlDevice;

// A GL object name with the device that must delete it.
struct GlCore;

class GlTexture final : public Texture {
 public:
  GlTexture(std::shared_ptr<GlCore> core, const TextureDescriptor& d, bool valid) : Texture(d, valid), core_(std::move(core)) {}
  ~GlTexture() override;
  // Makes the GL object on the device thread at first use.
  void ensure();
  GLuint texture = 0;       // single-sampled
  GLuint renderbuffer = 0;  // multisampled
  // An external texture (the window's): made by its owner, never deleted here.
  bool external = false;

 private:
  std::shared_ptr<GlCore> core_;
  bool made_ = false;
};

class GlBuffer final : public Buffer {
 public:
  GlBuffer(std::shared_ptr<GlCore> core, const BufferDescriptor& d, bool valid) : Buffer(d, valid), core_(std::move(core)) {}
  ~GlBuffer() override;
  void ensure();
  GLuint buffer = 0;

 private:
  std::shared_ptr<GlCore> core_;
  bool made_ = false;
};

class GlSampler final : public Sampler {
 public:
  GlSampler(std::shared_ptr<GlCore> core, const SamplerDescriptor& d, bool valid) : Sampler(d, valid), core_(std::move(core)) {}
  ~GlSampler() override;
  void ensure();
  GLuint sampler = 0;

 private:
  std::shared_ptr<GlCore> core_;
  bool made_ = false;
};

// A linked program of a pipeline's two entry points.
struct GlProgram {
  GLuint program = 0;
  GLint base_instance_location = -1;
};

class GlRenderPipeline final : public RenderPipeline {
 public:
  GlRenderPipeline(RenderPipelineDescriptor d, bool valid) : RenderPipeline(std::move(d), valid) {}
  std::shared_ptr<GlProgram> program;  // made on the device thread
  bool failed = false;
  // Texture unit → the (group, binding) of the sampler that unit uses.
  std::map<GLuint, std::pair<std::uint32_t, std::uint32_t>> unit_samplers;
};

// The device's GL context and the work it owes to other threads.
struct GlCore {
  std::shared_ptr<EglDisplay> display;
  EGLContext context = EGL_NO_CONTEXT;
  std::thread::id thread;
  std::mutex mutex;
  std::vector<std::pair<GLenum, GLuint>> garbage;  // names to delete on the device thread
  std::vector<std::uint64_t> dead_textures;       // ids whose framebuffers go
  bool lost = false;
  bool on_device_thread() const { return std::this_thread::get_id() == thread; }
  void release(GLenum kind, GLuint name, std::uint64_t texture_id = 0);
  ~GlCore();
};

// The GL state the replay last set, so that redundant binds are skipped.
struct StateCache {
  StateCache() {
    textures.fill(~0u);
    samplers.fill(~0u);
  }
  GLuint program = ~0u;
  GLuint framebuffer = ~0u;
  int blend = -1;
  BlendState blend_state;
  ColorWrites mask = ColorWrites::None;
  bool mask_known = false;
  int scissor = -1;
  std::array<GLint, 4> scissor_rect{-1, -1, -1, -1};
  std::array<GLuint, 32> textures{};
  std::array<GLuint, 32> samplers{};
  std::array<std::array<GLintptr, 3>, 32> uniform_ranges{};
  std::array<std::array<GLintptr, 3>, 32> storage_ranges{};
  void forget() { *this = StateCache(); }
};

class GlQueue;

class GlDevice final : public Device {
 public:
  GlDevice(std::shared_ptr<GlCore> core, const DeviceDescriptor& descriptor, AdapterProbe probe);
  ~GlDevice() override;
  Queue& queue() override;
  std::shared_ptr<Texture> create_texture(const TextureDescriptor& descriptor) override;
  std::shared_ptr<Buffer> create_buffer(const BufferDescriptor& descriptor) override;
  std::shared_ptr<Sampler> create_sampler(const SamplerDescriptor& descriptor) override;
  std::shared_ptr<BindGroupLayout> create_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) override;
  std::shared_ptr<PipelineLayout> create_pipeline_layout(const PipelineLayoutDescriptor& descriptor) override;
  std::shared_ptr<BindGroup> create_bind_group(const BindGroupDescriptor& descriptor) override;
  std::shared_ptr<ShaderModule> create_shader_module(const ShaderModuleDescriptor& descriptor) override;
  std::shared_ptr<RenderPipeline> create_render_pipeline(const RenderPipelineDescriptor& descriptor) override;
  std::vector<std::byte> read_texture(const std::shared_ptr<Texture>& texture) override;
  void simulate_device_loss() override;
  TextureFormatFeatures format_features(TextureFormat format) const override;

  // ----- used by the queue, the replay and the surfaces -----
  const std::shared_ptr<GlCore>& core() const { return core_; }
  void check_thread(const char* what) const;
  void make_current_surfaceless();
  // Reports GL errors raised since the last check, naming `what`.
  void check_gl(const std::string& what);
  void note_debug_message(GLenum type, GLenum severity, const std::string& message);
  // Collects garbage and forgets framebuffers of dead textures.
  void collect_garbage();
  // The program of a pipeline, made now when it was created off the device thread.
  bool ensure_pipeline(GlRenderPipeline& pipeline);
  GLuint framebuffer_for(GlTexture& texture);
  void poll_reset_status();
  StateCache state;
  GLuint vertex_array = 0;

 private:
  GLuint compile(const ShaderModule& module, const EntryPoint& entry, std::string& log);
  std::shared_ptr<GlCore> core_;
  AdapterProbe probe_;
  std::unique_ptr<GlQueue> queue_;
  std::map<std::pair<std::uint64_t, std::string>, GLuint> shaders_;
  std::map<std::array<std::string, 2>, std::shared_ptr<GlProgram>> programs_;
  std::map<std::uint64_t, GLuint> framebuffers_;  // by texture id
  std::vector<std::string> debug_errors_;
  bool has_debug_ = false;
  PFNGLGETGRAPHICSRESETSTATUSKHRPROC get_reset_status_ = nullptr;
};

class GlQueue final : public Queue {
 public:
  explicit GlQueue(GlDevice& device) : device_(device) {}
  void write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::span<const std::byte> data) override;
  void write_texture(const TextureWrite& destination, std::span<const std::byte> data) override;
  std::optional<QueueWriteBufferView> write_buffer_with(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                                        std::uint64_t size) override;
  void submit(std::vector<CommandBuffer> buffers) override;
  // Applies the queue writes waiting for the next submission.
  void flush_writes();

 private:
  struct PendingWrite {
    std::shared_ptr<Buffer> buffer;
    std::uint64_t offset = 0;
    TextureWrite texture;
    std::vector<std::byte> bytes;
  };
  std::optional<std::string> validate_buffer_write(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                                   std::uint64_t size) const;
  void replay(const CommandBuffer& buffer, const std::vector<Command>& commands);
  GlDevice& device_;
  std::mutex mutex_;
  std::vector<PendingWrite> pending_;
};

// Uploads rows to a texture from client memory or, with a bound unpack buffer, from an offset.
void upload_texture(GlTexture& texture, std::uint32_t x, std::uint32_t y, Extent size, std::uint32_t bytes_per_row,
                    const void* data);

}  // namespace zeph::gpu::gles
