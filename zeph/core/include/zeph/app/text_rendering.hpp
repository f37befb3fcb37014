#pragma once

// How the application wants glyphs rendered, shared by every window.

#include <cstdint>

namespace zeph::app {

struct TextRenderingSettings {
  // 0 (automatic) leaves the choice to the text system's answer for the
  // font; any other value is taken as that answer (1 means sub-pixel).
  std::uint8_t mode = 0;
};

}  // namespace zeph::app
