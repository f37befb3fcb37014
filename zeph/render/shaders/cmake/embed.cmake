# Writes a C++ file with the generated GLSL ES of every entry point as byte
# arrays: cmake -DOUTPUT=file.cpp -DENTRIES="variant|entry|path;..." -P embed.cmake
# The file is only rewritten when its text changes, so an unchanged shader
# set does not recompile it.
set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 variant)
  list(GET parts 1 name)
  list(GET parts 2 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR byte_count "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char text_${index}[] = {\n${bytes}};\n")
  string(APPEND table "    {\"${variant}\", \"${name}\", {reinterpret_cast<const char*>(text_${index}), ${byte_count}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(text "// Generated from zeph/render/shaders at build time; do not edit.
#include \"zeph_gpu_renderer/shaders.hpp\"

namespace zeph_gpu_renderer::shaders {
namespace {
${arrays}
const EmbeddedEntryPoint entry_points[] = {
${table}};
}  // namespace

std::span<const EmbeddedEntryPoint> embedded_entry_points() { return entry_points; }

}  // namespace zeph_gpu_renderer::shaders
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
