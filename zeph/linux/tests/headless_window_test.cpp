#include <gtest/gtest.h>

#include "foundation/log.hpp"
#include "zeph_ce_linux/linux/headless/client.hpp"
#include "zeph_ce_linux/linux/headless/window.hpp"

namespace zeph_ce_linux::linux::headless {
namespace {

using namespace zeph::platform;

std::unique_ptr<NativeWindow> open_at(Bounds bounds) {
  auto client = HeadlessClient::create({.exact_workers = 2});
  auto window = client.open_window({zeph::window::WindowId{1, 0}, {}}, WindowParams{.bounds = bounds, .title = "ignored"});
  EXPECT_TRUE(window.has_value());
  return std::move(*window);
}

struct Handler : TextInputHandler {};

TEST(HeadlessWindow, KeepsBoundsTitleFullscreenAndTheInputHandler) {
  auto window = open_at({{10, 20}, {1024, 768}});
  EXPECT_EQ(window->window_id(), (zeph::window::WindowId{1, 0}));
  EXPECT_EQ(window->bounds(), (Bounds{{10, 20}, {1024, 768}}));
  window->request_size({800, 600});
  EXPECT_EQ(window->bounds(), (Bounds{{10, 20}, {800, 600}}));
  EXPECT_EQ(window->drawable_size(), (Size{800, 600}));
  EXPECT_EQ(window->placement(), (WindowPlacement{PlacementKind::Windowed, {{10, 20}, {800, 600}}}));
  EXPECT_EQ(window->inner_placement(), window->placement());

  EXPECT_EQ(window->title(), "");  // the parameters' title is not kept
  window->set_title("Quarn");
  EXPECT_EQ(window->title(), "Quarn");

  EXPECT_FALSE(window->is_fullscreen());
  window->make_fullscreen();
  EXPECT_TRUE(window->is_fullscreen());
  window->make_fullscreen();
  EXPECT_FALSE(window->is_fullscreen());

  window->set_text_input_handler(std::make_unique<Handler>());
  EXPECT_NE(window->take_text_input_handler(), nullptr);
  EXPECT_EQ(window->take_text_input_handler(), nullptr);

  ASSERT_NE(window->current_display(), nullptr);
  EXPECT_EQ(window->current_display()->bounds(), (Bounds{{0, 0}, {1920, 1080}}));
}

TEST(HeadlessWindow, FixedAnswersAndAcceptedRequests) {
  auto window = open_at({{0, 0}, {640, 480}});
  EXPECT_EQ(window->device_scale(), 1.0f);
  EXPECT_EQ(window->theme_appearance(), WindowAppearance::Dark);
  EXPECT_EQ(window->pointer_position(), (Point{0, 0}));
  EXPECT_EQ(window->held_modifiers(), Modifiers{});
  EXPECT_FALSE(window->is_maximized() || window->caps_lock_on() || window->native_tab_bar_shown() ||
               window->has_focus() || window->has_pointer() || window->op_27() ||
               window->supports_dual_source_blending() || window->op_45() || window->op_49() ||
               window->can_start_external_drag() || window->op_73());
  EXPECT_FALSE(window->start_external_drag({"/tmp/a"}));
  EXPECT_EQ(window->background_appearance(), WindowBackgroundAppearance::Opaque);
  EXPECT_EQ(window->native_tabs(), std::nullopt);
  EXPECT_FALSE(window->gpu_specs().has_value());
  EXPECT_FALSE(window->gpu_device_and_queue().has_value());
  EXPECT_FALSE(window->gpu_extra().has_value());
  EXPECT_EQ(window->is_gpu_lost(), GpuLostState::NotLost);
  EXPECT_EQ(window->op_81(), InputRateSample{});
  EXPECT_EQ(window->decorations_state(), (DecorationsState{WindowDecorations::Server, {}}));
  EXPECT_EQ(window->window_controls(), (WindowControls{true, true, true, true}));

  // Requests that change nothing a caller can see.
  window->activate(std::nullopt);
  window->set_background_mode(WindowBackgroundAppearance::Transparent);
  window->finish_showing(true);
  window->minimize();
  window->maximize();
  window->request_redraw();
  window->set_decoration_mode(WindowDecorations::Client);
  window->show_window_menu({1, 2});
  window->start_window_move();
  window->start_window_resize(ResizeEdge::Left);
  window->set_application_id("vornaquarn");
  window->set_input_region(std::vector<Bounds>{});
  window->update_input_method_position({{1, 1}, {2, 2}});
  window->ring_bell();
  EXPECT_EQ(window->bounds(), (Bounds{{0, 0}, {640, 480}}));
  EXPECT_FALSE(window->is_maximized());
  EXPECT_FALSE(window->is_fullscreen());
}

// Every registration drops its callback at once: the window never asks for
// a frame, reports input or closes by itself.
TEST(HeadlessWindow, CallbacksAreDroppedAtOnceAndNeverCalled) {
  auto window = open_at({{0, 0}, {640, 480}});
  auto marker = std::make_shared<int>(0);
  auto callback = [marker] { ++*marker; };
  window->set_frame_callback([marker](bool, bool) { ++*marker; });
  window->set_focus_change_callback([marker](bool) { ++*marker; });
  window->set_pointer_presence_callback([marker](bool) { ++*marker; });
  window->set_resize_callback([marker](Size, float) { ++*marker; });
  window->set_move_callback(callback);
  window->set_should_close_callback([marker] { return ++*marker > 0; });
  window->set_close_callback(callback);
  window->set_appearance_callback(callback);
  window->set_button_layout_callback(callback);
  window->set_tab_bar_callback(callback);
  window->set_tab_split_callback(callback);
  window->op_82(callback);
  window->op_83(callback);
  window->init_accessibility({callback, callback, callback});
  window->update_accessibility_tree(marker);
  window->op_60(marker);
  EXPECT_EQ(marker.use_count(), 2);  // `marker` and `callback`
  window.reset();
  EXPECT_EQ(*marker, 0);
}

TEST(HeadlessWindow, TheCharacterPaletteFallsBackToTheInterfacesWarning) {
  static std::vector<std::string> lines;
  foundation::log::set_sink([](const foundation::log::Record& record) {
    lines.push_back(std::string(record.target) + "|" + std::string(record.message));
  });
  auto window = open_at({{0, 0}, {640, 480}});
  window->show_character_palette();
  EXPECT_EQ(lines, (std::vector<std::string>{"zeph::platform|show_character_palette is not implemented by this platform backend"}));
}

TEST(HeadlessDisplay, AnswersItsSixOperations) {
  HeadlessDisplay display({{0, 0}, {1920, 1080}});
  EXPECT_EQ(display.debug_text(), "HeadlessDisplay { bounds: Bounds { origin: (0, 0), size: 1920 x 1080 } }");
  EXPECT_EQ(display.id(), 0u);
  EXPECT_EQ(display.uuid(), DisplayUuid{});
  EXPECT_EQ(display.bounds(), (Bounds{{0, 0}, {1920, 1080}}));
  EXPECT_EQ(display.visible_bounds(), display.bounds());
  EXPECT_EQ(display.default_window_bounds(), (Bounds{{192, 0}, {1536, 1080}}));
}

}  // namespace
}  // namespace zeph_ce_linux::linux::headless
