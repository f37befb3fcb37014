/* Where each binding of a bind group lands in GL: the uniform-buffer and
 * storage-buffer binding points and the texture unit of (group, binding).
 * Plain preprocessor lines, so that the shader sources include this very
 * file and the C++ backend reads the same numbers. A combined texture and
 * sampler sits on the texture's unit; the backend binds the paired sampler
 * there. */
#ifndef ZEPH_GPU_GLES_BINDING_TABLE_H
#define ZEPH_GPU_GLES_BINDING_TABLE_H

#define ZEPH_GL_BINDINGS_PER_GROUP 8
#define ZEPH_GL_UNIFORM_BINDING(group, binding) ((group) * ZEPH_GL_BINDINGS_PER_GROUP + (binding))
#define ZEPH_GL_STORAGE_BINDING(group, binding) ((group) * ZEPH_GL_BINDINGS_PER_GROUP + (binding))
#define ZEPH_GL_TEXTURE_UNIT(group, binding) ((group) * ZEPH_GL_BINDINGS_PER_GROUP + (binding))

/* The uniform the backend sets before every draw: GLSL ES never adds the
 * draw's first instance to gl_InstanceID, so shaders add this one. */
#define ZEPH_GL_BASE_INSTANCE_UNIFORM "SPIRV_Cross_BaseInstance"

#endif
