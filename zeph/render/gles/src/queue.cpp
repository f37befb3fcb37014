// The queue: staged writes and the replay of recorded commands at submit.
#include "gl_backend.hpp"
#include "zeph/gpu/format_text.hpp"

namespace zeph::gpu::gles {

namespace {

GLenum gl_factor(BlendFactor factor) {
  switch (factor) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::Src: return GL_SRC_COLOR;
    case BlendFactor::OneMinusSrc: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::Dst: return GL_DST_COLOR;
    case BlendFactor::OneMinusDst: return GL_ONE_MINUS_DST_COLOR;
    case BlendFactor::DstAlpha: return GL_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::Src1: return GL_SRC1_COLOR_EXT;
    case BlendFactor::OneMinusSrc1: return GL_ONE_MINUS_SRC1_COLOR_EXT;
    case BlendFactor::Src1Alpha: return GL_SRC1_ALPHA_EXT;
    case BlendFactor::OneMinusSrc1Alpha: return GL_ONE_MINUS_SRC1_ALPHA_EXT;
  }
  return GL_ONE;
}

GLenum gl_operation(BlendOperation operation) {
  switch (operation) {
    case BlendOperation::Add: return GL_FUNC_ADD;
    case BlendOperation::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOperation::ReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOperation::Min: return GL_MIN;
    case BlendOperation::Max: return GL_MAX;
  }
  return GL_FUNC_ADD;
}

}  // namespace

std::optional<std::string> GlQueue::validate_buffer_write(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset,
                                                          std::uint64_t size) const {
  if (!buffer || !buffer->is_valid()) return format("Buffer with '{}' label is invalid", buffer ? buffer->label() : "");
  if (!contains(buffer->usage(), BufferUsage::CopyDst))
    return format("Buffer with '{}' label lacks the COPY_DST usage", buffer->label());
  if (offset % 4 != 0 || size % 4 != 0)
    return format("write of {} bytes at {} to Buffer with '{}' label is not 4-byte aligned", size, offset,
                       buffer->label());
  if (offset + size > buffer->size())
    return format("write of {} bytes at {} reaches past the end of Buffer with '{}' label ({} bytes)", size, offset,
                       buffer->label(), buffer->size());
  return std::nullopt;
}

void GlQueue::write_buffer(const std::shared_ptr<Buffer>& buffer, std::uint64_t offset, std::span<const std::byte> data) {
  device_.check_thread("queue");
  if (device_.is_lost()) return;
  if (auto problem = validate_buffer_write(buffer, offset, data.size()))
    return device_.report_error({ErrorKind::Validation, "In Queue::write_buffer: " + *problem});
  std::lock_guard lock(mutex_);
  pending_.push_back({buffer, offset, {}, {data.begin(), data.end()}});
}

void GlQueue::write_texture(const TextureWrite& destination, std::span<const std::byte> data) {
  device_.check_thread("queue");
  if (device_.is_lost()) return;
  const auto& texture = destination.texture;
  auto fail = [&](const std::string& message) {
    device_.report_error({ErrorKind::Validation, "In Queue::write_texture: " + message});
  };
  if (!texture || !texture->is_valid()) return fail("the texture is invalid");
  if (!contains(texture->usage(), TextureUsage::CopyDst))
    return fail(format("Texture with '{}' label lacks the COPY_DST usage", texture->label()));
  auto row = std::uint64_t(destination.size.width) * bytes_per_texel(texture->format());
  auto bytes_per_row = destination.bytes_per_row ? destination.bytes_per_row : row;
  if (bytes_per_row < row || bytes_per_row % bytes_per_texel(texture->format()) != 0)
    return fail(format("bytes per row {} does not hold a row of {} bytes", bytes_per_row, row));
  if (destination.x + destination.size.width > texture->width() || destination.y + destination.size.height > texture->height())
    return fail(format("the write reaches outside Texture with '{}' label", texture->label()));
  if (destination.size.height > 0 && bytes_per_row * (destination.size.height - 1) + row > data.size())
    return fail(format("{} bytes do not hold the {}x{} write", data.size(), destination.size.width,
                            destination.size.height));
  PendingWrite write{nullptr, 0, destination, {data.begin(), data.end()}};
  write.texture.bytes_per_row = std::uint32_t(bytes_per_row);
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(write));
}

std::optional<QueueWriteBufferView> GlQueue::write_buffer_with(const std::shared_ptr<Buffer>& buffer,
                                                               std::uint64_t offset, std::uint64_t size) {
  device_.check_thread("queue");
  if (auto problem = validate_buffer_write(buffer, offset, size)) {
    if (!device_.is_lost()) device_.report_error({ErrorKind::Validation, "In Queue::write_buffer_with: " + *problem});
    return std::nullopt;
  }
  return QueueWriteBufferView(this, buffer, offset, size);
}

void GlQueue::flush_writes() {
  std::vector<PendingWrite> writes;
  {
    std::lock_guard lock(mutex_);
    writes.swap(pending_);
  }
  for (auto& write : writes) {
    if (write.buffer) {
      auto& buffer = static_cast<GlBuffer&>(*write.buffer);
      buffer.ensure();
      glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.buffer);
      glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(write.offset), GLsizeiptr(write.bytes.size()), write.bytes.data());
      device_.check_gl(format("writing Buffer with '{}' label", buffer.label()));
    } else {
      auto& texture = static_cast<GlTexture&>(*write.texture.texture);
      texture.ensure();
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
      upload_texture(texture, write.texture.x, write.texture.y, write.texture.size, write.texture.bytes_per_row,
                     write.bytes.data());
      device_.state.textures.fill(~0u);
      device_.check_gl(format("writing Texture with '{}' label", texture.label()));
    }
  }
}

void GlQueue::submit(std::vector<CommandBuffer> buffers) {
  device_.check_thread("queue");
  if (device_.is_lost()) return;
  device_.make_current_surfaceless();
  device_.collect_garbage();
  flush_writes();
  for (auto& buffer : buffers)
    if (!buffer.valid)
      device_.report_error({ErrorKind::Validation, format("CommandBuffer with '{}' label is invalid", buffer.label)});
  for (auto& buffer : buffers)
    if (buffer.valid) replay(buffer, buffer.pre_pass_uploads);
  for (auto& buffer : buffers)
    if (buffer.valid) replay(buffer, buffer.commands);
  glFlush();
  device_.poll_reset_status();
}

void GlQueue::replay(const CommandBuffer& buffer, const std::vector<Command>& commands) {
  auto& state = device_.state;
  GlRenderPipeline* pipeline = nullptr;
  struct Bound {
    const BindGroup* group = nullptr;
    std::vector<std::uint32_t> offsets;
  };
  std::array<Bound, 4> bound{};
  const RenderPassColorAttachment* attachment = nullptr;
  Extent size;
  bool pipeline_broken = false;

  auto set_scissor = [&](bool enabled, GLint x, GLint y, GLint w, GLint h) {
    if (state.scissor != int(enabled)) {
      enabled ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
      state.scissor = enabled;
    }
    if (enabled && state.scissor_rect != std::array<GLint, 4>{x, y, w, h}) {
      glScissor(x, y, w, h);
      state.scissor_rect = {x, y, w, h};
    }
  };
  auto set_mask = [&](ColorWrites mask) {
    if (state.mask_known && state.mask == mask) return;
    glColorMask(contains(mask, ColorWrites::Red), contains(mask, ColorWrites::Green), contains(mask, ColorWrites::Blue),
                contains(mask, ColorWrites::Alpha));
    state.mask = mask;
    state.mask_known = true;
  };
  auto bind_framebuffer = [&](GLuint framebuffer) {
    if (state.framebuffer == framebuffer) return;
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    state.framebuffer = framebuffer;
  };
  auto bind_range = [&](GLenum target, std::array<std::array<GLintptr, 3>, 32>& cache, GLuint point, GLuint name,
                        GLintptr offset, GLsizeiptr length) {
    std::array<GLintptr, 3> key = {GLintptr(name), offset, GLintptr(length)};
    if (cache[point] == key) return;
    glBindBufferRange(target, point, name, offset, length);
    cache[point] = key;
  };

  auto apply_bindings = [&]() -> bool {
    const auto& layouts = pipeline->descriptor().layout->descriptor().bind_group_layouts;
    std::map<std::pair<std::uint32_t, std::uint32_t>, GLuint> samplers;
    for (std::uint32_t group = 0; group < layouts.size(); ++group) {
      const auto& entries = bound[group].group->descriptor();
      const auto& layout = *entries.layout;
      std::size_t next_dynamic = 0;
      for (const auto& layout_entry : layout.descriptor().entries) {
        const auto* entry = bound[group].group->entry(layout_entry.binding);
        switch (layout_entry.kind) {
          case BindingKind::UniformBuffer:
          case BindingKind::StorageBuffer: {
            const auto& binding = std::get<BufferBinding>(entry->resource);
            auto& gl_buffer = static_cast<GlBuffer&>(*binding.buffer);
            gl_buffer.ensure();
            std::uint64_t offset = binding.offset;
            if (layout_entry.has_dynamic_offset) offset += bound[group].offsets[next_dynamic++];
            auto length = binding.size ? binding.size : binding.buffer->size() - binding.offset;
            bool uniform = layout_entry.kind == BindingKind::UniformBuffer;
            bind_range(uniform ? GL_UNIFORM_BUFFER : GL_SHADER_STORAGE_BUFFER,
                       uniform ? state.uniform_ranges : state.storage_ranges,
                       uniform ? ZEPH_GL_UNIFORM_BINDING(group, layout_entry.binding)
                               : ZEPH_GL_STORAGE_BINDING(group, layout_entry.binding),
                       gl_buffer.buffer, GLintptr(offset), GLsizeiptr(length));
            break;
          }
          case BindingKind::Texture: {
            const auto& view = std::get<std::shared_ptr<TextureView>>(entry->resource);
            auto& texture = static_cast<GlTexture&>(*view->texture());
            texture.ensure();
            GLuint unit = ZEPH_GL_TEXTURE_UNIT(group, layout_entry.binding);
            if (state.textures[unit] != texture.texture) {
              glActiveTexture(GL_TEXTURE0 + unit);
              glBindTexture(GL_TEXTURE_2D, texture.texture);
              state.textures[unit] = texture.texture;
            }
            break;
          }
          case BindingKind::Sampler: {
            auto& sampler = static_cast<GlSampler&>(*std::get<std::shared_ptr<Sampler>>(entry->resource));
            sampler.ensure();
            samplers[{group, layout_entry.binding}] = sampler.sampler;
            break;
          }
        }
      }
    }
    // Each texture unit the pipeline samples gets its paired sampler; units
    // read with texelFetch only use the texture's own nearest filtering.
    for (GLuint unit = 0; unit < state.samplers.size(); ++unit) {
      GLuint sampler = 0;
      if (auto pair = pipeline->unit_samplers.find(unit); pair != pipeline->unit_samplers.end())
        if (auto found = samplers.find(pair->second); found != samplers.end()) sampler = found->second;
      if (state.samplers[unit] != sampler) {
        glBindSampler(unit, sampler);
        state.samplers[unit] = sampler;
      }
    }
    return true;
  };

  for (const auto& command : commands) {
    if (device_.is_lost()) return;
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, command::BeginPass>) {
            attachment = &c.descriptor.color_attachment;
            auto& texture = static_cast<GlTexture&>(*attachment->view->texture());
            size = texture.descriptor().size;
            bind_framebuffer(device_.framebuffer_for(texture));
            glViewport(0, 0, GLsizei(size.width), GLsizei(size.height));
            set_scissor(false, 0, 0, 0, 0);
            if (attachment->clear) {
              set_mask(ColorWrites::All);
              const auto& color = *attachment->clear;
              if (texture.format() == TextureFormat::Rgba32Uint) {
                GLuint value[4] = {GLuint(color.r), GLuint(color.g), GLuint(color.b), GLuint(color.a)};
                glClearBufferuiv(GL_COLOR, 0, value);
              } else {
                glClearColor(GLfloat(color.r), GLfloat(color.g), GLfloat(color.b), GLfloat(color.a));
                glClear(GL_COLOR_BUFFER_BIT);
              }
            }
            pipeline = nullptr;
            bound = {};
            device_.check_gl(format("beginning render pass '{}'", c.descriptor.label));
          } else if constexpr (std::is_same_v<T, command::SetPipeline>) {
            pipeline = static_cast<GlRenderPipeline*>(c.pipeline.get());
            pipeline_broken = !device_.ensure_pipeline(*pipeline);
            if (pipeline_broken) return;
            if (state.program != pipeline->program->program) {
              glUseProgram(pipeline->program->program);
              state.program = pipeline->program->program;
            }
            const auto& target = pipeline->descriptor().targets.front();
            if (target.blend) {
              if (state.blend != 1) glEnable(GL_BLEND), state.blend = 1;
              if (!(state.blend_state == *target.blend)) {
                const auto& b = *target.blend;
                glBlendFuncSeparate(gl_factor(b.color.src_factor), gl_factor(b.color.dst_factor),
                                    gl_factor(b.alpha.src_factor), gl_factor(b.alpha.dst_factor));
                glBlendEquationSeparate(gl_operation(b.color.operation), gl_operation(b.alpha.operation));
                state.blend_state = b;
              }
            } else if (state.blend != 0) {
              glDisable(GL_BLEND);
              state.blend = 0;
            }
            set_mask(target.write_mask);
          } else if constexpr (std::is_same_v<T, command::SetBindGroup>) {
            bound[c.index] = {c.group.get(), c.dynamic_offsets};
          } else if constexpr (std::is_same_v<T, command::SetScissor>) {
            set_scissor(true, GLint(c.x), GLint(c.y), GLint(c.width), GLint(c.height));
          } else if constexpr (std::is_same_v<T, command::Draw>) {
            if (pipeline_broken || !pipeline) return;
            apply_bindings();
            if (pipeline->program->base_instance_location >= 0)
              glUniform1i(pipeline->program->base_instance_location, GLint(c.first_instance));
            auto mode = pipeline->descriptor().topology == PrimitiveTopology::TriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES;
            glDrawArraysInstanced(mode, GLint(c.first_vertex), GLsizei(c.vertex_count), GLsizei(c.instance_count));
            device_.check_gl(format("drawing with RenderPipeline with '{}' label", pipeline->label()));
          } else if constexpr (std::is_same_v<T, command::EndPass>) {
            if (attachment && attachment->resolve_target) {
              auto& source = static_cast<GlTexture&>(*attachment->view->texture());
              auto& target = static_cast<GlTexture&>(*attachment->resolve_target->texture());
              GLuint read = device_.framebuffer_for(source), draw = device_.framebuffer_for(target);
              set_scissor(false, 0, 0, 0, 0);
              glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
              glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
              auto w = GLint(size.width), h = GLint(size.height);
              glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
              state.framebuffer = ~0u;
              device_.check_gl("resolving a multisampled attachment");
            }
            attachment = nullptr;
          } else if constexpr (std::is_same_v<T, command::CopyBufferToTexture>) {
            auto& source = static_cast<GlBuffer&>(*c.copy.buffer);
            auto& texture = static_cast<GlTexture&>(*c.copy.texture);
            source.ensure();
            texture.ensure();
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, source.buffer);
            upload_texture(texture, c.copy.x, c.copy.y, c.copy.size, c.copy.bytes_per_row,
                           reinterpret_cast<const void*>(std::uintptr_t(c.copy.offset)));
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            state.textures.fill(~0u);
            device_.check_gl(format("copying Buffer with '{}' label to Texture with '{}' label", source.label(),
                                         texture.label()));
          }
        },
        command);
  }
  (void)buffer;
}

}  // namespace zeph::gpu::gles
