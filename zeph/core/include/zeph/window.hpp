#pragma once

// What the application object needs of windows: their ids and handles, the
// frame invalidator, the focus table and the window record kept in the
// application's window table. The window core completes the window itself.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "zeph/app/entity_map.hpp"
#include "zeph/borrow_cell.hpp"
#include "zeph/function_ref.hpp"
#include "zeph/unique_function.hpp"
#include "zeph/window/element_arena.hpp"
#include "zeph/subscription.hpp"
#include "zeph/window/anchored.hpp"
#include "zeph/window/draw_context.hpp"
#include "zeph/window/element_state_store.hpp"
#include "zeph/platform/keystroke.hpp"
#include "zeph/text_system/glyph.hpp"
#include "zeph/window/focus.hpp"
#include "zeph/window/focus_id.hpp"
#include "zeph/window/hit_test.hpp"
#include "zeph_scheduler/channel.hpp"
#include "zeph_scheduler/small_vec.hpp"
#include "zeph_scheduler/task.hpp"
#include "zeph_scheduler/type_identity.hpp"

namespace zeph::action {
class Action;
}
namespace zeph::interactive {
struct WindowInput;
struct InputPayload;
struct FileDragEvent;
struct PointerMoveEvent;
}
namespace zeph::platform {
class NativeWindow;
class TextInputHandler;
struct WindowPlacement;
struct DecorationsState;
}
namespace zeph::app {
class App;
struct TextRenderingSettings;
}
namespace zeph::tab_stop {
class TabStopMap;
}
namespace zeph::key_dispatch {
class DispatchTree;
}
namespace zeph::style {
struct Style;
struct BoxShadow;
}
namespace zeph::element {
class AnyElement;
}
namespace zeph::layout {
class LayoutEngine;
struct LayoutIdHash;
}  // namespace zeph::layout
namespace zeph::layout::engine {
struct NodeId;
struct AvailableSpace;
}  // namespace zeph::layout::engine

namespace zeph::scene {
class Scene;
class SpriteAtlas;
struct AtlasError;
}
namespace zeph::keymap {
class Keymap;
struct KeyContext;
}
namespace zeph::key_dispatch {
struct ReplayedKeystroke;
}
namespace zeph::text_system {
class WindowTextSystem;
}
namespace zeph::image {
class RenderImage;
}
namespace zeph::color {
struct Rgba;
}
namespace zeph::window {
class Window;
struct FrameState;
struct PointerPositionRecord;
struct PaintMark;
struct PrepaintMark;
struct QuadSpec;
struct UnderlineSpec;
struct StrikethroughSpec;
}  // namespace zeph::window

namespace zeph::view {

// A type-erased view: a strong entity handle plus the view's render
// function, which gives the element tree the view shows this frame.
struct AnyView {
  app::entity_map::AnyEntity entity;
  std::function<element::AnyElement(window::Window&, app::App&)> render;
};

// The same view without keeping it alive.
struct AnyWeakView {
  app::entity_map::EntityId entity;
  std::weak_ptr<app::entity_map::HandleCountTable> table;
  TypeIdentity type;
  std::function<element::AnyElement(window::Window&, app::App&)> render;

  static AnyWeakView of(const AnyView& view);
  // The view while it lives.
  std::optional<AnyView> upgrade() const;
};

}  // namespace zeph::view

namespace zeph::window {

struct WindowId {
  std::uint32_t generation = 0;
  std::uint32_t index = 0;
  auto operator<=>(const WindowId&) const = default;
};

struct AnyWindowHandle {
  WindowId id;
  TypeIdentity root_type;
  bool operator==(const AnyWindowHandle&) const = default;
};

// Where a window's draw is: `None` while idle, `Prepaint` for layout and
// prepaint, `Paint`, and `Focus` for the frame swap and focus listeners.
enum class DrawPhase : std::uint8_t { None, Prepaint, Paint, Focus };
using FramePhase = DrawPhase;

// The dirty state of one window.
struct FrameInvalidationState {
  bool dirty = false;
  std::set<app::entity_map::EntityId> dirty_views;  // changed since the last draw
  DrawPhase draw_phase = DrawPhase::None;
  std::function<void()> request_frame;
  // Raised by every change; input dispatch compares it around an event.
  std::uint64_t change_counter = 0;
};

// The invalidation record, shared with the views the window drew and with
// its frame request handler: a borrow cell whose borrows last one statement.
// The operations below borrow it for their own changes only and call the
// frame-request callback (a copy) after the borrow ended, so the callback
// may use the record again; a borrow that overlaps another one is a fault
// and stops the program with the cell's message.
class FrameInvalidator : public BorrowCell<FrameInvalidationState> {
 public:
  bool is_drawing() { return borrow()->draw_phase != DrawPhase::None; }
  bool is_dirty() { return borrow()->dirty; }
  // Records the view as changed. While idle it also marks the window dirty,
  // queues the view's change notification and answers true; during a draw
  // the view waits for the next draw and the answer is false.
  bool mark_view_changed(app::entity_map::EntityId entity, app::App& app);
  // Asks the platform for a frame through the frame-request callback.
  void ask_for_frame();
  // True raises the change counter (also when already dirty) and calls the
  // frame-request callback on the clean-to-dirty change only.
  void set_dirty(bool value);
  void set_phase(DrawPhase phase) { borrow_mut()->draw_phase = phase; }
};

// Keystrokes typed so far that may still complete a longer binding, the
// focus they were typed under, and the task that gives them up after a
// while (dropping it cancels it).
struct PendingKeystrokes {
  SmallVec<platform::Keystroke, 1> keystrokes;
  std::optional<FocusId> focus;
  std::optional<zeph_scheduler::executor::Task<void>> timeout;
  bool needs_timeout = false;
};

// How recently input arrived; while its sustain-until time lies ahead the
// display keeps being fed frames and the window is not throttled.
struct InputRateMeter {
  using Clock = std::chrono::steady_clock;
  // The inputs of the last window length, oldest first.
  std::vector<Clock::time_point> inputs;
  std::chrono::milliseconds window_length{100};
  std::uint32_t rate = 60;  // inputs per second that count as high-rate
  std::optional<Clock::time_point> sustain_until;
  std::chrono::milliseconds sustain{1000};

  // Records an input that changed the window; once the last window length
  // holds rate x window length of them, high-rate input lasts for
  // `sustain` from now.
  void record_input(Clock::time_point now);
  bool is_high_rate(Clock::time_point now) const { return sustain_until && now < *sustain_until; }
};

using NextFrameCallback = UniqueFunction<void(Window&, app::App&)>;
// The next-frame callbacks other parts queue: one that notifies an entity
// (its views render again), one that completes a one-shot signal (a send to
// a receiver that is gone is ignored).
NextFrameCallback next_frame_notify(app::entity_map::EntityId entity);
NextFrameCallback next_frame_signal(zeph_scheduler::channel::OneshotSender<subscription::Unit> sender);

using FocusPath = SmallVec<FocusId, 8>;

// What focus listeners learn after a draw: the focus path of the frame that
// was shown and of the one shown now, each empty when its window was not
// active.
struct WindowFocusChange {
  FocusPath previous;
  FocusPath current;
};
// Each answers whether it stays registered.
using FocusListener = UniqueFunction<bool(const WindowFocusChange&, Window&, app::App&)>;
using WindowListener = UniqueFunction<bool(Window&, app::App&)>;

// Shows a prompt over the window; the draw asks it for the view to draw.
class WindowPrompt {
 public:
  virtual ~WindowPrompt() = default;
  virtual view::AnyView view() = 0;
};

// What the frame cycle tells the accessibility tree builder. The tree
// itself comes later; until then the builder builds nothing.
class AccessibilityTreeBuilder {
 public:
  struct Update {
    std::size_t node_count = 0;
    std::shared_ptr<void> tree;
  };
  void begin_frame() { ++frames_begun_; }
  Update finish_frame(geometry::Size<float> /*viewport*/, float /*scale_factor*/, std::size_t /*tab_stops*/) {
    return {};
  }
  std::uint64_t frames_begun() const { return frames_begun_; }

 private:
  std::uint64_t frames_begun_ = 0;
};

using InputMethodState = std::array<std::uint8_t, 4>;

// What input dispatch tells the platform: whether no listener stopped
// propagation, and whether one asked to skip the platform's default.
struct DispatchOutcome {
  bool still_propagating = true;
  bool prevented_default = false;
};

// Where the last input that says so came from.
enum class InputModality : std::uint8_t { Pointer = 0, Keyboard = 1, Touch = 2 };

// The window record of the application's window table. The window core owns
// its behaviour; the application reads and calls what is declared here.
class Window {
 public:
  Window();
  // A window whose frames' dispatch trees read the application's keymap.
  explicit Window(std::shared_ptr<BorrowCell<keymap::Keymap>> keymap);
  virtual ~Window();

  WindowId handle_id;
  std::optional<view::AnyView> root_view;
  bool removed = false;
  std::shared_ptr<FrameInvalidator> invalidator = std::make_shared<FrameInvalidator>();
  bool refreshing = false;
  // Set at the end of every draw, cleared by `present_frame`; shared with
  // the frame request handler.
  std::shared_ptr<BorrowCell<bool>> present_pending = std::make_shared<BorrowCell<bool>>(false);
  // Set by the platform's activation callback.
  std::shared_ptr<BorrowCell<bool>> active = std::make_shared<BorrowCell<bool>>(false);
  // One-shot callbacks for the next frame, run by the frame request handler
  // before its draw, in the order they were queued.
  std::shared_ptr<BorrowCell<std::vector<NextFrameCallback>>> next_frame_callbacks =
      std::make_shared<BorrowCell<std::vector<NextFrameCallback>>>();
  std::shared_ptr<BorrowCell<InputRateMeter>> input_rate_meter = std::make_shared<BorrowCell<InputRateMeter>>();
  // The frame the screen shows and the one the draw fills (swapped by the
  // draw, storage kept).
  FrameState& rendered_frame() { return *rendered_frame_; }
  FrameState& next_frame() { return *next_frame_; }
  const FrameState& rendered_frame() const { return *rendered_frame_; }
  const FrameState& next_frame() const { return *next_frame_; }
  // The keymap the frames' dispatch trees read.
  std::shared_ptr<BorrowCell<keymap::Keymap>> shared_keymap;
  // The views of the shown frame that may not reuse cached work this draw.
  std::set<app::entity_map::EntityId> dirty_views;
  // The per-window text system: line-layout positions for the frame marks,
  // glyph pictures and the font's sub-pixel answer.
  std::shared_ptr<text_system::WindowTextSystem> text_system;
  // The native window's atlas, shared with its renderer; none in a window
  // built without a native one (painting glyphs and images then fails).
  std::shared_ptr<scene::SpriteAtlas> sprite_atlas;
  // The application's glyph rendering choice, shared by every window.
  std::shared_ptr<app::TextRenderingSettings> text_rendering;

  // Redraws everything at the next frame; nothing while a draw runs.
  void schedule_redraw();
  // Asks for a frame in which the view being rendered is notified again.
  // Only while a view renders.
  void request_animation_frame();
  // The same for a given view, from anywhere on the main thread.
  void request_animation_frame_for(app::entity_map::EntityId view);
  // The result of the application's shared load of `source` when it has
  // finished, else none: a draw never waits. The request that starts a load
  // that is still running has the view being rendered drawn again once it
  // completes. Defined in "zeph/window/poll_asset.hpp".
  template <class A>
  auto poll_asset(const typename A::Source& source, app::App& app);
  void queue_next_frame_callback(NextFrameCallback callback);
  // Hands the shown scene to the platform window.
  void present_frame();
  // Draws the root view into a new frame. The arena is cleared with the
  // returned token once the frame was presented.
  ArenaClearNeeded draw(app::App& app);
  // Calls the shown frame's position listeners with the pointer position
  // and `flag`; none of them can stop the others.
  void notify_position_listeners(std::uint8_t flag, app::App& app);
  // Puts the element (laid out already) off until after the root element;
  // only while an element prepaints. Lower priorities draw first;
  // `elements::deferred::next_priority` gives the one above the deferred
  // element being drawn.
  void defer_draw(element::AnyElement element, geometry::Point<float> absolute_offset,
                  std::uint32_t priority, std::optional<scene::ContentMask> content_mask = std::nullopt);
  // Copies the paint output between two marks of the shown frame into the
  // frame under construction.
  void reuse_paint(const PaintMark& start, const PaintMark& end);
  // The same for the prepaint output: hit regions, tooltip requests (moved),
  // accessed element states, line layouts, dispatch nodes (under the current
  // node) and deferred elements (without their element).
  void reuse_prepaint(const PrepaintMark& start, const PrepaintMark& end);
  PaintMark paint_mark() const;
  PrepaintMark prepaint_mark() const;

  // Where the pointer is, in logical pixels.
  geometry::Point<float> mouse_position;
  // The kind of the last key press, button press, pointer move or touch.
  InputModality input_modality = InputModality::Pointer;
  InputModality last_input_kind() const { return input_modality; }
  // Focus rings show after keyboard input only.
  bool is_focus_visible() const { return input_modality == InputModality::Keyboard; }
  // The region holding the pointer capture: its cursor requests apply and
  // it counts as hovered wherever the pointer is, until a button release.
  std::optional<HitRegionId> captured_hit_region;
  // Never reset, so ids stay unique for the window's lifetime.
  HitRegionId next_hit_region_id = 0;
  // While an element prepaints: a region for `bounds` under the current
  // content mask and fragment list, appended to the frame being built.
  // `push_hit_region` gives the stored record, `register_hit_region` a copy.
  HitRegion& push_hit_region(geometry::Bounds<float> bounds, std::uint8_t behavior);
  HitRegion register_hit_region(geometry::Bounds<float> bounds, std::uint8_t behavior);
  bool pointer_inside = true;
  // Cleared at the start of every dispatch, set by a listener that asks the
  // platform to skip its default handling; position listeners cannot
  // change it for others.
  bool prevented_default = true;
  void prevent_default() { prevented_default = true; }
  bool default_prevented() const { return prevented_default; }
  // The tooltip drawn this frame and its request's id.
  std::optional<std::pair<geometry::Bounds<float>, std::uint64_t>> tooltip_bounds;
  // An area scrolling elements bring into view while they prepaint.
  std::optional<geometry::Bounds<float>> pending_autoscroll;
  // What the platform was last told of text input; none before the first.
  std::optional<InputMethodState> last_input_method_state;
  bool last_wants_text_input = true;
  subscription::SubscriberSet<subscription::Unit, FocusListener> focus_listeners;
  subscription::SubscriberSet<subscription::Unit, WindowListener> focus_lost_listeners;
  // The focus path that was just lost, while the focus-lost listeners run.
  FocusPath last_lost_focus_path;
  std::unique_ptr<WindowPrompt> prompt;
  // Accessibility: the application's two switches, whether this frame
  // builds a tree, and whether an assistive technology listens.
  bool accessibility_disabled = false;
  bool accessibility_forced = false;
  bool accessibility_building = false;
  std::shared_ptr<BorrowCell<bool>> accessibility_active = std::make_shared<BorrowCell<bool>>(false);
  AccessibilityTreeBuilder accessibility;
  std::shared_ptr<platform::NativeWindow> platform_window;
  std::optional<FocusId> focused;

  // Run inside an update of this window.
  virtual void release_focus_id(FocusId id) {
    if (focused == id) focused.reset();
  }
  // Routes the action to the shown frame's dispatch node `node`: global
  // capture listeners, capture from the root to the node, bubble back up,
  // global bubble listeners, each while propagation lasts. A bubble
  // listener ends the action unless it sets propagation again.
  virtual void route_action(DispatchNodeId node, const action::Action& action, app::App& app);
  // Whether a node on the path to the live focus (the root without one)
  // listens for the action's type.
  bool action_reachable(const action::Action& action, const app::App& app) const;
  virtual void on_app_menu_open() {}
  virtual void remove_image_tiles(std::uint64_t /*image_id*/) {}

  // ---- Focus ----
  // Counts every change of `focused` made through the operations below;
  // listeners compare it before and after their handlers.
  std::uint64_t focus_change_counter = 0;
  // When cleared, focus, blur and the tab moves change nothing.
  bool focus_enabled = true;
  // Multi-keystroke input in progress.
  std::optional<PendingKeystrokes> pending_keystrokes;
  // A lone modifier tap: the modifiers of the last modifier change, and
  // whether a key or a second modifier came since they went down.
  platform::Modifiers tap_modifiers;
  bool keystroke_since_tap = false;
  // How long a prefix of a longer binding waits before it is given up.
  std::chrono::milliseconds pending_keystroke_timeout{1000};
  // The key listeners along `path`: capture from the root, then bubble from
  // its end, while propagation lasts.
  void dispatch_key_listeners(interactive::InputPayload payload, const SmallVec<DispatchNodeId, 32>& path,
                              app::App& app);
  // Key listeners, then for a modifier change the modifier listeners from
  // the focus up, then the keystroke observers, while propagation lasts.
  void complete_key_dispatch(interactive::InputPayload payload, const SmallVec<DispatchNodeId, 32>& path,
                             std::vector<keymap::KeyContext> contexts, app::App& app);
  // Hands a key press with the action it fired (if any) to the observers.
  void notify_keystroke_observers(interactive::InputPayload payload, std::shared_ptr<const action::Action> action,
                                  std::vector<keymap::KeyContext> contexts, app::App& app);
  // Replays given-up keystrokes as key presses that put text input first.
  void replay_keystrokes(SmallVec<key_dispatch::ReplayedKeystroke, 1> replayed, app::App& app);
  // Calls the pending-input observers.
  void notify_pending_keystrokes(app::App& app);
  // What the pending-keystroke timeout does: the pending keystrokes are
  // given up and replayed.
  void give_up_pending_keystrokes(app::App& app);
  // The shown frame's node of the focus; the root (0) without one.
  DispatchNodeId focused_dispatch_node() const;
  // The key contexts from the root to the focused node.
  std::vector<keymap::KeyContext> focused_key_contexts() const;

  bool is_drawing() const { return invalidator->is_drawing(); }
  // Focuses the handle's element. Outside a draw the window is marked for a
  // full redraw; during one the draw itself notices the change.
  void focus(const FocusHandle& handle, app::App& app);
  // Clears the focus.
  void blur(app::App& app);
  // Tab and Shift-Tab: along the shown frame's tab order, wrapping around.
  void focus_next(app::App& app);
  void focus_prev(app::App& app);
  // Discards multi-keystroke input in progress; when there was some, the
  // pending-input observers run after the current update.
  void clear_pending_input(app::App& app);
  subscription::SubscriberSet<subscription::Unit, WindowListener> pending_input_observers;
  // Routes the action, after the current update, to the element focused now
  // (the shown frame's root when none is).
  void post_action(std::unique_ptr<action::Action> action, app::App& app);
  // Calls `listener` with its view whenever `handle`'s element loses focus:
  // its id was on the focus path and is no longer. Active once the effects
  // being handled now are done; dropped once the view is gone.
  subscription::Subscription on_focus_out(
      const FocusHandle& handle, view::AnyWeakView view,
      UniqueFunction<void(const view::AnyView&, const WindowFocusChange&, Window&, app::App&)> listener,
      app::App& app);

  // Drawing the frame's elements. The layout engine is taken out while a
  // computation runs, so a nested use finds the slot empty.
  std::unique_ptr<layout::LayoutEngine> layout_engine;
  float scale_factor = 1.0f;
  float rem_size = 16.0f;  // the base rem size, in logical pixels
  DrawContext draw_context;

  // The engine; an empty slot stops the program.
  layout::LayoutEngine& layout_engine_ref();
  // The top of the element offset stack, else (0, 0).
  geometry::Point<float> element_offset() const;
  // The element offset, snapped to whole device pixels (halves toward zero).
  geometry::Point<float> snapped_element_offset() const;
  // The top of the rem-size stack, else the base rem size.
  float current_rem_size() const;
  // Lays out the tree under `node` for `space`, with the engine taken out of
  // the slot for the computation and the window's direction inherited.
  void compute_layout(layout::engine::NodeId node, geometry::Size<layout::engine::AvailableSpace> space, app::App& app);
  // The node's bounds moved by the snapped element offset.
  geometry::Bounds<float> layout_bounds(layout::engine::NodeId node);
  // The node's inline fragments moved by the snapped element offset (the
  // engine's own list when the offset is zero), or none.
  FragmentList inline_fragments(layout::engine::NodeId node);

  // A node for `style` with `children`, its lengths resolved with the
  // current rem size and the scale factor.
  layout::engine::NodeId request_layout_node(const style::Style& style, std::span<const layout::engine::NodeId> children,
                                             app::App& app);
  // The default text style refined by the text-style stack, bottom to top.
  style::TextStyle current_text_style() const;
  // The current text style's line height in logical pixels, rounded to a
  // whole number (halves away from zero).
  float current_line_height() const;

  // ---- Paint operations (while the frame under construction paints) ----
  // The top of the content-mask stack, else the viewport with no fades
  // (logical pixels).
  scene::ContentMask current_content_mask() const;
  // Appends the quad in device pixels: one primitive, or for a border-only
  // quad up to four strips around the interior the GPU need not shade.
  void paint_quad(const QuadSpec& quad);
  // One shadow per entry whose `inset` equals `inset_pass`, in list order.
  void paint_shadows(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                     std::span<const style::BoxShadow> shadows, bool inset_pass, float corner_smoothing);
  // A line of `width` from `origin` (logical pixels).
  void paint_text_underline(geometry::Point<float> origin, float width, const UnderlineSpec& underline);
  void paint_text_strikethrough(geometry::Point<float> origin, float width, const StrikethroughSpec& strikethrough);
  // One backdrop blur region over `bounds` when `blur` (logical pixels, each
  // scaled) is not empty.
  void paint_blur_region(const scene::Bounds& bounds, const scene::Corners& corner_radii, std::span<const float> blur,
                         float corner_smoothing);
  // Runs `body` between an opening and a closing blur layer marker when
  // `blur` is not empty (every value scaled), else runs it alone.
  void paint_blur_layer(const scene::Bounds& bounds, const scene::Corners& corner_radii, std::span<const float> blur,
                        FunctionRef<void(Window&)> body, float corner_smoothing);
  // Runs `body` between an opening and a closing layer record when some
  // length is positive (only those are kept, scaled); the opacity is clamped
  // to 0..1. `corner_radii` are the element's, already limited to half its
  // smaller side.
  void paint_in_layer(const scene::Bounds& bounds, const scene::Corners& corner_radii, std::span<const float> lengths,
                      float opacity, FunctionRef<void(Window&)> body);
  // One frame of the image as a colour sprite over `bounds`, clipped to the
  // content mask; a frame much larger than its device size is uploaded
  // halved as often as that allows. The atlas's error is passed on.
  std::expected<void, scene::AtlasError> paint_image(const scene::Bounds& bounds, const scene::Corners& corner_radii,
                                                     const image::RenderImage& image, std::uint32_t frame_index,
                                                     float opacity, bool grayscale, float corner_smoothing = 0);
  // Forgets every level of every frame of the image in the atlas.
  void release_image_tiles(const image::RenderImage& image);
  // An SVG asset painted in one colour: rasterized at twice its device size
  // once per size and drawn at half the tile's size, centred in `bounds`.
  // The hue is in degrees. A rasterizing error is returned and nothing is
  // painted; an asset without pixels paints nothing.
  std::expected<void, scene::AtlasError> paint_svg_icon(const scene::Bounds& bounds,
                                                        const std::shared_ptr<const std::string>& path,
                                                        const scene::TransformationMatrix& transformation,
                                                        scene::Hsla color, app::App& app);
  // Fills the path (logical pixels) with one colour under the current
  // content mask. The hue is in degrees.
  void fill_path(scene::Path path, scene::Hsla color);
  void fill_path(scene::Path path, const color::Rgba& color);
  // Hands the next frame the text input handler of the element that has
  // keyboard focus: kept when `handle` is the focused element's, released
  // at once otherwise (also when nothing is focused).
  void register_input_handler(const FocusHandle& handle, std::unique_ptr<platform::TextInputHandler> handler);
  // Runs `body` so that everything it paints is composited with one
  // opacity (absent is 1, clamped to 0..1): at 1 it runs alone, otherwise
  // between two group markers spanning the whole window.
  void with_opacity_group(std::optional<float> opacity, FunctionRef<void(Window&)> body);
  // Places one glyph whose origin (logical pixels) is on the baseline: whole
  // device pixels vertically, quarter pixels horizontally, sub-pixel
  // rendering where the window, the font and the settings all allow it.
  // The paint key comes from the text system unchanged but for its raster
  // kind, which this decides unless the glyph is a colour one. Hues are in
  // degrees.
  std::expected<void, scene::AtlasError> paint_glyph(text_system::FontId font, text_system::GlyphId glyph,
                                                     scene::Hsla color, geometry::Point<float> origin,
                                                     float font_size, text_system::GlyphPaintKey paint_key);
  // The sprite of a placed glyph (`device_origin` in whole device pixels):
  // monochrome, sub-pixel or colour as its raster turned out; nothing for a
  // blank glyph. The atlas's error is passed on.
  std::expected<void, scene::AtlasError> paint_glyph_sprite(geometry::Point<float> device_origin,
                                                            const text_system::GlyphRasterParams& params,
                                                            scene::Hsla color);

  // Paints what `paint` adds inside one scene layer over `bounds` (logical
  // pixels) clipped to the current content mask; when nothing is left of
  // the bounds it paints without a layer. The layer closes when `paint`
  // returns or unwinds.
  template <class F>
  decltype(auto) paint_layer(const scene::Bounds& bounds, F&& paint) {
    struct Close {
      Window& window;
      bool open;
      ~Close() {
        if (open) window.close_paint_layer();
      }
    } close{*this, open_paint_layer(bounds)};
    return std::forward<F>(paint)();
  }
  // The two halves of `paint_layer`; whether a layer was opened.
  bool open_paint_layer(const scene::Bounds& bounds);
  void close_paint_layer();

  // Scopes over the draw stacks: what a closure pushes is popped when it
  // returns or unwinds. Nothing to push runs the closure alone.
  template <class F>
  decltype(auto) with_pushed_text_style(std::optional<style::TextStyleRefinement> refinement, F&& f) {
    return with_pushed(draw_context.text_style_stack, std::move(refinement), std::forward<F>(f));
  }
  template <class F>
  decltype(auto) with_pushed_image_cache(std::optional<ImageCacheEntry> entry, F&& f) {
    return with_pushed(draw_context.image_cache_stack, std::move(entry), std::forward<F>(f));
  }
  template <class F>
  decltype(auto) with_rem_size(std::optional<float> rem, F&& f) {
    return with_pushed(draw_context.rem_size_stack, rem, std::forward<F>(f));
  }
  // Moves the element offset by `offset` for the closure; a zero offset
  // (-0 included, a NaN component not) leaves the stack alone.
  template <class F>
  decltype(auto) with_shifted_element_offset(geometry::Point<float> offset, F&& f) {
    std::optional<geometry::Point<float>> shifted;
    if (!(offset.x == 0 && offset.y == 0)) {
      const geometry::Point<float> current = element_offset();
      shifted = geometry::Point<float>{current.x + offset.x, current.y + offset.y};
    }
    return with_pushed(draw_context.element_offset_stack, shifted, std::forward<F>(f));
  }

  // Runs the closure with the window's layout direction and unicode-bidi
  // bytes set from the node's direction record and restores both after it,
  // also when it unwinds. An empty engine slot and a node without a record
  // stop the program.
  template <class F>
  decltype(auto) with_node_direction(const layout::engine::NodeId& node, F&& f) {
    const DirectionBytesRestore restore = enter_node_direction(node);
    return std::forward<F>(f)(*this);
  }
  // Places a node from outside the engine (the inline layout's boxes):
  // `bounds` in window coordinates and the optional fragment rectangles are
  // moved back by the snapped element offset and stored; the node's subtree
  // forgets its cached bounds. Without an engine both are dropped: false.
  bool set_layout_bounds(layout::engine::NodeId node, geometry::Bounds<float> bounds,
                         std::optional<std::vector<geometry::Bounds<float>>> fragments);
  // Keeps the node's inline text run (shared) for the inline layout; a run
  // whose text is a plain shared string gives the node its text direction.
  // Without an engine the run is dropped: false.
  bool set_layout_text(layout::engine::NodeId node, std::shared_ptr<const void> run,
                       std::shared_ptr<const std::string> plain_text);

  // Geometry of laid-out nodes, in window coordinates (moved by the snapped
  // element offset).
  geometry::Bounds<float> union_layout_bounds(std::span<const layout::engine::NodeId> nodes,
                                              geometry::Bounds<float> start);
  void collect_layout_bounds(std::span<const layout::engine::NodeId> nodes, std::vector<geometry::Bounds<float>>& out);
  // Places an anchored element's children (defined with the anchored
  // placement) and prepaints them with the element offset moved there.
  void place_anchored(const AnchoredPlacement& placement, geometry::Point<float> origin,
                      std::span<element::AnyElement> children, std::span<const layout::engine::NodeId> nodes,
                      app::App& app);
  geometry::Size<float> viewport_size;  // logical pixels
  // The bounds of the container whose children prepaint now; none outside
  // a container's children prepaint.
  std::optional<geometry::Bounds<float>> container_bounds;
  // Set while the children of a div that opens an inline context request
  // their layout.
  bool inline_context = false;
  std::optional<float> client_inset;     // set by the window shell

  // What construction read of the native window and kept of its options.
  std::optional<std::uint64_t> display_id;
  platform::Modifiers modifiers;
  bool caps_lock = false;
  platform::WindowAppearance appearance = platform::WindowAppearance::Light;
  bool resizable = true;

  // ---- Window management, forwarded to the native window. Without one the
  // answers are those of a plain window that never moved: the viewport at
  // (0, 0), not maximized, not full screen, server decorations.
  platform::WindowPlacement window_bounds() const;
  // The bounds the window goes back to from maximized or full screen.
  geometry::Bounds<float> restorable_bounds() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  platform::DecorationsState decoration_mode() const;
  // The window manager takes over the pointer to move the window.
  void begin_interactive_move();
  // The window manager's own menu at a position in the window.
  void open_window_menu(geometry::Point<float> position);
  // What a double click on the title bar does: maximize, or restore.
  void titlebar_double_click_action();
  bool is_resizable() const { return resizable; }
  void set_client_inset(float inset);
  // Removes the window when the update that runs this ends.
  void remove_window() { removed = true; }
  // When the platform asks whether the window may close, `answer(root view,
  // window, app)` decides in an update of the window. When the application
  // is gone or quitting or the window cannot be reached, it closes.
  void register_close_request_handler(app::App& app,
                                      UniqueFunction<bool(view::AnyView, Window&, app::App&)> answer);
  // Set by the platform's pointer-presence callback.
  std::shared_ptr<BorrowCell<bool>> pointer_present = std::make_shared<BorrowCell<bool>>(false);

  // ---- What the platform tells the window (its callbacks)
  // Observers of the window's geometry, appearance, title-bar buttons and
  // activation; each answers whether it stays registered.
  subscription::SubscriberSet<subscription::Unit, WindowListener> bounds_observers;
  subscription::SubscriberSet<subscription::Unit, WindowListener> appearance_observers;
  subscription::SubscriberSet<subscription::Unit, WindowListener> button_layout_observers;
  subscription::SubscriberSet<subscription::Unit, WindowListener> activation_observers;
  // The hit regions under the pointer, as input dispatch last found them
  // against the shown frame.
  HoverHitTest mouse_hit_test;
  // Re-reads scale, content size, display and pointer from the native
  // window, redraws when idle and runs the bounds observers.
  void refresh_geometry(app::App& app);
  // Re-reads the appearance and runs the appearance observers; it marks
  // nothing dirty.
  void refresh_appearance(app::App& app);
  void set_active(bool active, app::App& app);
  void set_pointer_present(bool inside);
  void run_button_layout_observers(app::App& app);
  // The control kind of the first window-control region of the shown frame
  // the pointer is over.
  std::optional<std::uint8_t> window_control_under_pointer() const;
  // ---- Input dispatch (all with the window and the application borrowed)
  // The one entry of every input event: keeps the pointer position, the
  // modifiers and the input modality, turns file drags into pointer events
  // and sends each event down the pointer or the key road.
  DispatchOutcome dispatch_input(interactive::WindowInput input, app::App& app);
  // The pointer road: hit test against the shown frame, pointer shape, the
  // frame's pointer listeners in a capture and a bubble pass, then drag
  // ends and pointer watchers.
  void dispatch_pointer_event(interactive::InputPayload payload, app::App& app);
  // Sets the platform's pointer shape from the shown frame's requests.
  void apply_cursor_style(app::App& app);
  // While a frame paints: asks for a pointer shape over `region` (while it
  // is hovered or captured), or wherever the pointer is without one.
  void set_cursor_style(platform::CursorStyle style, std::optional<HitRegionId> region);
  // While a frame paints: a pointer watcher of that frame, told of the
  // pointer position after pointer moves, exits and releases and after
  // each draw.
  void add_pointer_watcher(std::function<void(const PointerPositionRecord&, Window&, app::App&)> watcher);
  // The key road: key presses, key releases and modifier changes.
  void dispatch_key_event(interactive::InputPayload payload, app::App& app);

  // Per-element state (defined in "zeph/window/element_state.hpp").
  ElementStateStore element_states;
  // Lends the state of type S kept under `path` to `f(std::optional<S>,
  // Window&) -> std::pair<R, S>` and keeps what it returns; returns R.
  template <class S, class F>
  auto with_element_state(const GlobalElementId& path, F&& f);
  // As above for an element whose id is optional: `f` is handed nothing
  // (no id), an empty state (an id, nothing kept yet) or the kept state, and
  // returns (R, std::optional<S>); with an id it must return a state.
  template <class S, class F>
  auto with_element_state_if_id(const GlobalElementId* path, F&& f);
  // The entity of T kept under `key` beneath the elements being drawn, made
  // by `init` when there is none; its notifications redraw the view that was
  // being rendered when it was made.
  template <class T, class Init>
  app::entity_map::Entity<T> keyed_entity_state(app::App& app, ElementId key, Init&& init);

 private:
  std::unique_ptr<FrameState> rendered_frame_;
  std::unique_ptr<FrameState> next_frame_;
  struct DirectionBytesRestore {
    Window& window;
    std::uint8_t direction;
    std::uint8_t bidi;
    DirectionBytesRestore(Window& w, std::uint8_t saved_direction, std::uint8_t saved_bidi)
        : window(w), direction(saved_direction), bidi(saved_bidi) {}
    DirectionBytesRestore(const DirectionBytesRestore&) = delete;
    DirectionBytesRestore& operator=(const DirectionBytesRestore&) = delete;
    ~DirectionBytesRestore() {
      window.draw_context.layout_direction = direction;
      window.draw_context.unicode_bidi = bidi;
    }
  };
  // A file drag as pointer events; `moved` is the pointer move it became.
  void dispatch_file_drag(const interactive::FileDragEvent& drag,
                          std::optional<interactive::PointerMoveEvent>& moved, app::App& app);
  // A drag pulled out of the window with the left button becomes a system
  // drag when the platform and the drag's payload allow it.
  void drag_out(app::App& app);
  // Saves both bytes, then sets them from the node's record.
  DirectionBytesRestore enter_node_direction(const layout::engine::NodeId& node);

  template <class Stack>
  struct PopOnExit {
    Stack* stack;
    ~PopOnExit() {
      if (stack && !stack->empty()) stack->pop_back();
    }
  };
  template <class Stack, class V, class F>
  decltype(auto) with_pushed(Stack& stack, std::optional<V> value, F&& f) {
    PopOnExit<Stack> pop{nullptr};
    if (value) {
      stack.push_back(std::move(*value));
      pop.stack = &stack;
    }
    return std::forward<F>(f)(*this);
  }
};

}  // namespace zeph::window
