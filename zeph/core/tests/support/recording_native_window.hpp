#pragma once

// A platform window that records, in order, the calls a window's frame
// cycle makes on it. Tests append their own entries (a render, an element
// dropped) to the same journal to check the order against them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeph/platform.hpp"

namespace zeph::testing {

struct RecordingNativeWindow : platform::NativeWindow {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  window::WindowId id;
  std::unique_ptr<platform::TextInputHandler> text_input_handler;

  window::WindowId window_id() const override { return id; }
  platform::Bounds bounds() const override { return {}; }
  std::shared_ptr<scene::SpriteAtlas> texture_atlas() override { return nullptr; }
  void draw_scene(const scene::Scene&) override { journal->push_back("draw_scene"); }
  void request_redraw() override { journal->push_back("request_redraw"); }
  void set_text_input_handler(std::unique_ptr<platform::TextInputHandler> handler) override {
    text_input_handler = std::move(handler);
  }
  std::unique_ptr<platform::TextInputHandler> take_text_input_handler() override {
    return std::move(text_input_handler);
  }
  void update_input_method_state(std::array<std::uint8_t, 4> state) override {
    std::string entry = "update_input_method_state";
    for (std::uint8_t byte : state) entry += " " + std::to_string(byte);
    journal->push_back(entry);
  }
  void set_text_input_blocked(bool blocked) override {
    journal->push_back(std::string("set_text_input_blocked ") + (blocked ? "true" : "false"));
  }
  void update_accessibility_tree(std::shared_ptr<void>) override { journal->push_back("update_accessibility_tree"); }

  std::size_t count(const std::string& entry) const {
    std::size_t n = 0;
    for (const auto& e : *journal) n += e == entry ? 1 : 0;
    return n;
  }
};

}  // namespace zeph::testing
