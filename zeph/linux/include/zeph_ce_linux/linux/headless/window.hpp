#pragma once

// The platform window of the headless client: no surface, nothing drawn. It
// keeps bounds, title, full-screen flag, input handler and display, accepts
// every other request and drops every callback, which it never calls.

#include <memory>
#include <optional>
#include <string>

#include "zeph/borrow_cell.hpp"
#include "zeph/platform/native_window.hpp"

namespace zeph_ce_linux::linux::headless {

struct HeadlessWindowState {
  std::optional<std::string> title;
  std::shared_ptr<zeph::platform::PlatformDisplay> display;
  zeph::platform::Bounds bounds;
  std::unique_ptr<zeph::platform::TextInputHandler> input_handler;
  bool fullscreen = false;
};

class HeadlessWindow : public zeph::platform::NativeWindow {
 public:
  HeadlessWindow(zeph::window::WindowId id, std::shared_ptr<zeph::platform::PlatformDisplay> display,
                 zeph::platform::Bounds bounds);

  zeph::window::WindowId window_id() const override { return id_; }
  zeph::platform::Bounds bounds() const override;
  zeph::platform::WindowPlacement placement() const override;
  zeph::platform::Size drawable_size() const override;
  void request_size(zeph::platform::Size size) override;
  float device_scale() const override { return 1.0f; }
  zeph::platform::WindowAppearance theme_appearance() const override { return zeph::platform::WindowAppearance::Dark; }
  std::shared_ptr<zeph::platform::PlatformDisplay> current_display() const override;
  void set_text_input_handler(std::unique_ptr<zeph::platform::TextInputHandler> handler) override;
  std::unique_ptr<zeph::platform::TextInputHandler> take_text_input_handler() override;
  void set_title(std::string_view title) override;
  void make_fullscreen() override;
  bool is_fullscreen() const override;
  std::shared_ptr<zeph::scene::SpriteAtlas> texture_atlas() override;
  std::string title() const override;
  zeph::platform::WindowPlacement inner_placement() const override { return placement(); }
  zeph::platform::DecorationsState decorations_state() const override { return {}; }
  zeph::platform::WindowControls window_controls() const override { return {}; }
  zeph::platform::GpuLostState is_gpu_lost() const override { return zeph::platform::GpuLostState::NotLost; }

 private:
  zeph::window::WindowId id_;
  std::shared_ptr<zeph::BorrowCell<HeadlessWindowState>> state_;
};

}  // namespace zeph_ce_linux::linux::headless
