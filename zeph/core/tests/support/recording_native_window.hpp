#pragma once

// A platform window that records, in order, the calls a window's frame
// cycle makes on it. Tests append their own entries (a render, an element
// dropped) to the same journal to check the order against them. With
// `record_queries` set (the recording platform sets it) the reads and
// registrations window construction makes are recorded too, and every
// callback is kept so that a test can fire it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zeph/platform.hpp"

namespace zeph::testing {

struct RecordingNativeWindow : platform::NativeWindow {
  std::shared_ptr<std::vector<std::string>> journal = std::make_shared<std::vector<std::string>>();
  window::WindowId id;
  std::unique_ptr<platform::TextInputHandler> text_input_handler;

  bool record_queries = false;

  // Scripted answers.
  platform::WindowPlacement placement_answer;
  std::shared_ptr<platform::PlatformDisplay> display;
  platform::Size content_size{800.0f, 600.0f};
  float scale = 1.0f;
  bool focused = false;
  bool pointer_over = false;
  bool tab_bar_shown = false;
  std::optional<std::vector<std::string>> tabs;
  std::function<void()> frame_hook;
  platform::DecorationsState decorations;

  // The callbacks registered, kept to be fired.
  platform::FrameCallback frame_callback;
  platform::InputCallback input_callback;
  platform::BoolCallback focus_change_callback;
  platform::BoolCallback pointer_presence_callback;
  std::function<void(platform::Size, float)> resize_callback;
  platform::Callback move_callback;
  platform::ShouldCloseCallback should_close_callback;
  std::function<std::optional<std::uint8_t>()> control_hit_test_callback;
  platform::Callback close_callback;
  platform::Callback appearance_callback;
  platform::Callback button_layout_callback;
  int activations = 0;
  platform::Callback tab_bar_callback;
  platform::Callback tab_next_callback;
  platform::Callback tab_previous_callback;
  platform::Callback tab_merge_callback;
  platform::Callback tab_split_callback;

  void query(const char* entry) const {
    if (record_queries) journal->push_back(entry);
  }

  window::WindowId window_id() const override { return id; }
  platform::Bounds bounds() const override { return placement_answer.bounds; }
  platform::WindowPlacement placement() const override { return placement_answer; }
  bool is_maximized() const override { return placement_answer.kind == platform::PlacementKind::Maximized; }
  bool is_fullscreen() const override { return placement_answer.kind == platform::PlacementKind::Fullscreen; }
  std::shared_ptr<scene::SpriteAtlas> texture_atlas() override {
    query("texture_atlas");
    return nullptr;
  }
  bool native_tab_bar_shown() const override {
    query("native_tab_bar_shown");
    return tab_bar_shown;
  }
  std::optional<std::vector<std::string>> native_tabs() const override {
    query("native_tabs");
    return tabs;
  }
  std::shared_ptr<platform::PlatformDisplay> current_display() const override {
    query("current_display");
    return display;
  }
  platform::Point pointer_position() const override {
    query("pointer_position");
    return {};
  }
  platform::Modifiers held_modifiers() const override {
    query("held_modifiers");
    return {};
  }
  bool caps_lock_on() const override {
    query("caps_lock_on");
    return false;
  }
  platform::Size drawable_size() const override {
    query("drawable_size");
    return content_size;
  }
  float device_scale() const override {
    query("device_scale");
    return scale;
  }
  platform::WindowAppearance theme_appearance() const override {
    query("theme_appearance");
    return platform::WindowAppearance::Light;
  }
  bool has_focus() const override {
    query("has_focus");
    return focused;
  }
  bool has_pointer() const override {
    query("has_pointer");
    return pointer_over;
  }
  void set_decoration_mode(platform::WindowDecorations mode) override {
    journal->push_back(std::string("set_decoration_mode ") + std::to_string(static_cast<int>(mode)));
  }
  void set_background_mode(platform::WindowBackgroundAppearance mode) override {
    journal->push_back(std::string("set_background_mode ") + std::to_string(static_cast<int>(mode)));
  }
  void maximize() override { journal->push_back("maximize"); }
  void activate(std::optional<std::string>) override {
    ++activations;
    journal->push_back("activate");
  }
  void start_window_move() override { journal->push_back("start_window_move"); }
  void show_window_menu(platform::Point at) override {
    journal->push_back("show_window_menu " + std::to_string(at.x) + " " + std::to_string(at.y));
  }
  void set_client_inset(float inset) override { journal->push_back("set_client_inset " + std::to_string(inset)); }
  platform::DecorationsState decorations_state() const override { return decorations; }
  void make_fullscreen() override { journal->push_back("make_fullscreen"); }
  void init_accessibility(platform::AccessibilityCallbacks) override { journal->push_back("init_accessibility"); }
  std::function<void()> frame_request_hook() override {
    query("frame_request_hook");
    return frame_hook;
  }
  void set_application_id(std::string_view app_id) override {
    journal->push_back("set_application_id " + std::string(app_id));
  }
  void finish_showing(bool visible) override {
    journal->push_back(std::string("finish_showing ") + (visible ? "true" : "false"));
  }
  void set_frame_callback(platform::FrameCallback callback) override {
    journal->push_back("on_frame");
    frame_callback = std::move(callback);
  }
  void set_input_callback(platform::InputCallback callback) override {
    journal->push_back("on_input");
    input_callback = std::move(callback);
  }
  void set_focus_change_callback(platform::BoolCallback callback) override {
    journal->push_back("on_focus_change");
    focus_change_callback = std::move(callback);
  }
  void set_pointer_presence_callback(platform::BoolCallback callback) override {
    journal->push_back("on_pointer_presence");
    pointer_presence_callback = std::move(callback);
  }
  void set_resize_callback(std::function<void(platform::Size, float)> callback) override {
    journal->push_back("on_resize");
    resize_callback = std::move(callback);
  }
  void set_move_callback(platform::Callback callback) override {
    journal->push_back("on_move");
    move_callback = std::move(callback);
  }
  void set_should_close_callback(platform::ShouldCloseCallback callback) override {
    journal->push_back("on_should_close");
    should_close_callback = std::move(callback);
  }
  void set_control_hit_test_callback(std::function<std::optional<std::uint8_t>()> callback) override {
    journal->push_back("on_control_hit_test");
    control_hit_test_callback = std::move(callback);
  }
  void set_close_callback(platform::Callback callback) override {
    journal->push_back("on_close");
    close_callback = std::move(callback);
  }
  void set_appearance_callback(platform::Callback callback) override {
    journal->push_back("on_appearance");
    appearance_callback = std::move(callback);
  }
  void set_button_layout_callback(platform::Callback callback) override {
    journal->push_back("on_button_layout");
    button_layout_callback = std::move(callback);
  }
  void set_tab_bar_callback(platform::Callback callback) override {
    journal->push_back("on_tab_bar");
    tab_bar_callback = std::move(callback);
  }
  void set_tab_next_callback(platform::Callback callback) override {
    journal->push_back("on_tab_next");
    tab_next_callback = std::move(callback);
  }
  void set_tab_previous_callback(platform::Callback callback) override {
    journal->push_back("on_tab_previous");
    tab_previous_callback = std::move(callback);
  }
  void set_tab_merge_callback(platform::Callback callback) override {
    journal->push_back("on_tab_merge");
    tab_merge_callback = std::move(callback);
  }
  void set_tab_split_callback(platform::Callback callback) override {
    journal->push_back("on_tab_split");
    tab_split_callback = std::move(callback);
  }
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
