#pragma once

// A platform window that records, in order, the calls a window's frame
// cycle makes on it. Tests append their own entries (a render, an element
// dropped) to the same journal to check the order against them.

#include <memory>
#include <string>
#include <vector>

#include "zeph/platform.hpp"

namespace zeph::testing {

struct RecordingNativeWindow : platform::NativeWindow {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  window::WindowId id;

  window::WindowId window_id() const override { return id; }
  platform::Bounds bounds() const override { return {}; }
  std::shared_ptr<scene::SpriteAtlas> texture_atlas() override { return nullptr; }
  void draw_scene(const scene::Scene&) override { journal->push_back("draw_scene"); }
  void request_redraw() override { journal->push_back("request_redraw"); }

  std::size_t count(const std::string& entry) const {
    std::size_t n = 0;
    for (const auto& e : *journal) n += e == entry ? 1 : 0;
    return n;
  }
};

}  // namespace zeph::testing
