#pragma once

#include <filesystem>

namespace quarn_testing {

// Writes 512 MiB of half-compressible files (random words mixed with runs of
// repeated text, as editor binaries are) under root/Editor/Data, for timings of
// large editor archives.
void make_editor_like_tree(const std::filesystem::path& root);

}  // namespace quarn_testing
