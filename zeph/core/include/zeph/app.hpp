#pragma once

// The application object: owner of every entity, window, global and
// subscriber set of the process. It lives on the main thread inside an
// `AppCell` and is touched only while that cell is borrowed. Every change
// happens inside an update; only the outermost update flushes the effect
// queue, so observers and listeners run at one well-defined point after the
// code that caused them has finished.

#include <any>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "zeph/action.hpp"
#include "zeph/arena.hpp"
#include "zeph/http_client.hpp"
#include "zeph/keymap.hpp"
#include "zeph/app/entity_map.hpp"
#include "zeph/app/text_rendering.hpp"
#include "zeph/platform.hpp"
#include "zeph/shared_string.hpp"
#include "zeph/subscription.hpp"
#include "zeph_scheduler/type_identity.hpp"
#include "zeph/unique_function.hpp"
#include "zeph/window.hpp"
#include "zeph_scheduler/async.hpp"
#include "zeph_scheduler/executor.hpp"
#include "zeph_scheduler/shared.hpp"

namespace zeph::svg {
class SvgRenderer;
}
namespace zeph::text_system {
class TextSystem;
}
namespace zeph::window {
struct WindowOpenOptions;
}

namespace zeph::app {

using entity_map::AnyEntity;
using entity_map::AnyState;
using entity_map::Entity;
using entity_map::EntityId;
using entity_map::WeakEntity;
using subscription::Subscription;
using zeph_scheduler::executor::Async;
using zeph_scheduler::executor::BackgroundExecutor;
using zeph_scheduler::executor::ForegroundExecutor;
using zeph_scheduler::executor::Task;

class App;
class AppCell;
namespace async_context {
class AsyncApp;
}
namespace context {
template <class T>
class Context;
}

enum class QuitMode : std::uint8_t { Default = 0, LastWindowClosed = 1, Explicit = 2 };

enum class AppErrorKind : std::uint8_t { AppReleased, AppQuitting, WindowNotFound, EntityReleased, AlreadyBorrowed };

struct AppError {
  AppErrorKind kind;
  // "app was released", "app is quitting", "window not found", "entity released"
  std::string_view text() const;
};
template <class T>
using AppResult = std::expected<T, AppError>;

enum class DispatchPhase : std::uint8_t { Capture = 0, Bubble = 1 };

// One queued effect.
struct EntityChanged {
  EntityId emitter;
};
struct EventEmitted {
  EntityId emitter;
  TypeIdentity event_type;
  std::shared_ptr<const void> event;
};
struct WindowsRefresh {};
struct GlobalChanged {
  TypeIdentity global_type;
};
struct Deferred {
  UniqueFunction<void(App&)> callback;
};
struct EntityAdded {
  AnyEntity entity;
  TypeIdentity entity_type;
  std::optional<window::WindowId> window;
};
using AppEffect = std::variant<EntityChanged, EventEmitted, WindowsRefresh, GlobalChanged, Deferred, EntityAdded>;

// Callback shapes of the application's subscriber sets.
using ObserverCallback = UniqueFunction<bool(App&)>;
using EventListener = std::pair<TypeIdentity, UniqueFunction<bool(const void*, App&)>>;
using ReleaseListener = UniqueFunction<void(AnyState&, App&)>;
using NewEntityObserver = UniqueFunction<void(AnyEntity, window::Window*, App&)>;
using QuitObserver = UniqueFunction<Async<void>(App&)>;
using WindowClosedObserver = UniqueFunction<void(window::WindowId, App&)>;
using ActionListener = std::function<void(const action::Action&, DispatchPhase, App&)>;

// A key-down as the window's key dispatch reports it to keystroke
// interceptors (no action, before matching) and observers (the action it
// fired, if any), with the key contexts from the root to the focus.
struct KeystrokeEvent {
  platform::Keystroke keystroke;
  std::shared_ptr<const action::Action> action;
  std::vector<keymap::KeyContext> context_stack;
};
// Each callback gets an event of its own; true keeps it registered.
using KeystrokeCallback = UniqueFunction<bool(KeystrokeEvent, window::Window&, App&)>;

// What the platform hands to a system drag when a drag leaves the window.
struct ExternalDragPayload {
  std::vector<std::filesystem::path> paths;
};
using ExternalDragPayloadProvider = UniqueFunction<std::optional<ExternalDragPayload>(window::Window&, App&)>;

// The item being dragged: its value, the view drawn under the pointer,
// where the pointer sits on that view, what a system drag would carry when
// the drag leaves the window (asked once), and the pointer shape it wants.
struct ActiveDrag {
  std::shared_ptr<void> value;
  std::optional<view::AnyView> view;
  geometry::Point<float> cursor_offset;
  std::optional<ExternalDragPayloadProvider> external_payload;
  std::optional<platform::CursorStyle> cursor_style;
};
// A drag bound to the window it started in.
struct WindowDrag {
  window::WindowId window;
  std::optional<ActiveDrag> drag;
};

// One window's tab in a native tab group, copied by value. Two tabs are
// equal when all four fields are.
struct SystemWindowTab {
  window::WindowId id;
  SharedString title;
  window::AnyWindowHandle handle;
  std::chrono::steady_clock::time_point last_active_at;
  bool operator==(const SystemWindowTab&) const = default;
};

enum class TabBarVisibility : std::uint8_t { Unset = 0, Hidden = 1, Shown = 2 };

// The global that mirrors the platform's native tab groups: which windows
// share a tab bar, in tab-bar order, and whether the bar is shown. Every
// operation queues the global's changed effect first, so its observers hear
// of every operation, also one that changes nothing. A window in no group
// makes an operation do nothing more. Keys only tell groups apart.
struct SystemWindowTabController {
  std::unordered_map<std::uint64_t, std::vector<SystemWindowTab>> tab_groups;
  TabBarVisibility visible = TabBarVisibility::Unset;

  // Installs an empty controller, replacing any earlier one.
  static void init(App& app);
  // Sets the bar's visibility only while it is unset.
  static void init_visible(App& app, bool visible);
  static void set_visible(App& app, bool visible);
  // A new window and the platform's list of its native group (itself
  // included): appended to the known group of the same other members, else
  // the whole list becomes a new group. A list without the window is ignored.
  static void add_tab(App& app, window::WindowId id, std::vector<SystemWindowTab> tabs);
  // Forgets the window's tab in every group (and every group left or found
  // empty); the last one removed comes back.
  static std::optional<SystemWindowTab> remove_tab(App& app, window::WindowId id);
  static void move_tab_to_new_window(App& app, window::WindowId id);
  // Joins every group into the window's group, under key 0.
  static void merge_all_windows(App& app, window::WindowId id);
  // Activates the window of the neighbouring tab, wrapping around.
  static void select_next_tab(App& app, window::WindowId id);
  static void select_previous_tab(App& app, window::WindowId id);
  // Stamps the window's tabs, in every group, with the monotonic clock.
  static void update_last_active(App& app, window::WindowId id);
};

class App {
 public:
  // Builds the application for `platform`; must run on the main thread.
  static std::shared_ptr<AppCell> create(std::shared_ptr<platform::Platform> platform);

  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Runs `f(App&)` as an update: the outermost one flushes the effects.
  template <class F>
  std::invoke_result_t<F&, App&> update(F&& f);

  // ---- entities
  template <class T, class Build>
  Entity<T> new_entity(Build&& build);
  template <class T, class F>
  std::invoke_result_t<F&, T&, context::Context<T>&> update_entity(const Entity<T>& handle, F&& f);
  template <class T>
  const T& read_entity(const Entity<T>& handle) {
    return entity_map_.read<T>(handle.entity_id());
  }
  entity_map::EntityMap& entity_map() { return entity_map_; }

  // ---- effects
  void push_effect(AppEffect effect);
  void notify(EntityId entity);
  void refresh_windows();
  Subscription new_entity_subscription(EntityId entity, ObserverCallback callback);

  // ---- observation
  template <class T, class F>  // f(Entity<T>, App&) -> bool
  Subscription observe(const Entity<T>& entity, F&& f);
  template <class T, class F>  // f(T&, App&)
  Subscription on_release(const Entity<T>& entity, F&& f);
  template <class E, class F>  // f(const E&, App&) -> bool
  Subscription subscribe_event(EntityId emitter, F&& f);
  template <class T, class F>  // f(Entity<T>, window::Window*, App&)
  Subscription observe_new_entities(F&& f);
  template <class G, class F>  // f(App&) -> bool
  Subscription observe_global(F&& f);
  Subscription observe_keyboard_layout(ObserverCallback callback);
  Subscription on_app_quit(QuitObserver callback);
  Subscription on_window_closed(WindowClosedObserver callback);
  Subscription intercept_keystrokes(KeystrokeCallback callback);
  Subscription observe_keystrokes(KeystrokeCallback callback);
  // Run by a window's key dispatch for a key-down before it goes further:
  // true when no interceptor stopped propagation.
  bool run_keystroke_interceptors(const KeystrokeEvent& event, window::Window& window);
  // Run after the window's key dispatch handled a key-down.
  void run_keystroke_observers(const KeystrokeEvent& event, window::Window& window);
  template <class A>
  void on_action(ActionListener listener) {
    app_action_listeners_[type_identity<A>()].push_back(std::make_shared<ActionListener>(std::move(listener)));
  }
  // One flag for the event being dispatched: set by dispatch, cleared by a
  // listener that stops propagation.
  void stop_propagation() { event_propagating_ = false; }
  bool event_propagating() const { return event_propagating_; }
  void set_event_propagating(bool propagating) { event_propagating_ = propagating; }
  // A window's action routing: the global listeners of the action's type
  // for one phase. Capture calls them in order while propagation lasts;
  // bubble calls them from the last, each with propagation cleared first,
  // and stops at one that leaves it cleared. Listeners added meanwhile are
  // kept, after the others.
  void run_global_action_listeners(const action::Action& action, DispatchPhase phase);
  // 0: never hide the pointer; otherwise hide it on typing; 2: also after
  // an action dispatched from the keyboard.
  std::uint8_t cursor_hide_mode = 0;
  void set_quit_mode(QuitMode mode) { quit_mode_ = mode; }
  QuitMode quit_mode() const { return quit_mode_; }

  // ---- globals
  template <class G>
  G& global_mut_or_default();
  // The global of type G for a change; none set is a programming error that
  // stops the program ("no state of type G exists").
  template <class G>
  G& global_mut();
  template <class G>
  void set_global(G value);
  template <class G>
  const G& global() const;
  template <class G>
  bool has_global() const {
    return globals_.contains(type_identity<G>());
  }

  // ---- assets
  // The shared load of `source` as asset kind `A`, and whether this call
  // started it. `A` names `Source`, `Output` and `static Async<Output>
  // load(Source, App&)`; the load runs on the background executor.
  template <class A>
  std::pair<zeph_scheduler::executor::Shared<typename A::Output>, bool> fetch_asset(const typename A::Source& source);
  template <class A>
  void remove_asset(const typename A::Source& source);

  // ---- tasks
  template <class F>  // f(AsyncApp) -> Async<R>
  auto spawn(F&& f, std::source_location location = std::source_location::current());
  // Starts `f(AsyncWindowContext) -> Async<R>` on the main thread for
  // `window`. The task reaches its window only through the context, so it
  // keeps neither the window nor the application alive. A spawn after quit
  // began is logged and still happens.
  template <class F>
  auto spawn_for_window(window::AnyWindowHandle window, F&& f,
                        std::source_location location = std::source_location::current());
  async_context::AsyncApp to_async();
  const BackgroundExecutor& background_executor() const { return background_executor_; }
  const ForegroundExecutor& foreground_executor() const { return foreground_executor_; }

  // ---- windows
  window::WindowId insert_window(std::unique_ptr<window::Window> window);
  // Opens a window: reserves its slot, builds it (a platform error frees the
  // slot and comes back unchanged), stores it, builds its root view and
  // marks it for drawing.
  platform::PlatformResult<window::AnyWindowHandle> open_window(
      window::WindowOpenOptions options, TypeIdentity root_type,
      UniqueFunction<view::AnyView(window::Window&, App&)> build_root_view);
  // The connected display with that id, else none.
  std::shared_ptr<platform::PlatformDisplay> find_display(std::uint64_t id) const;
  // The keymap every window's dispatch trees read.
  const std::shared_ptr<BorrowCell<keymap::Keymap>>& keymap() const { return keymap_; }
  template <class F>  // f(view::AnyView, window::Window&, App&)
  AppResult<std::invoke_result_t<F&, view::AnyView, window::Window&, App&>> update_window_id(window::WindowId id, F&& f);
  bool finish_window_update(window::WindowId id, std::unique_ptr<window::Window> window);
  std::vector<window::WindowId> window_ids() const;
  void track_entity_in_window(EntityId entity, window::WindowId window);
  // Records the entities a draw of `window` read, so that a notification of
  // any of them marks the window's views; the window may be out of its slot.
  void record_window_entities(window::WindowId window, const std::shared_ptr<window::FrameInvalidator>& invalidator,
                              const std::unordered_set<std::uint64_t>& entities);
  std::shared_ptr<platform::NativeWindow> find_platform_window(window::WindowId id);
  void release_image(std::uint64_t image_id, window::Window* current_window);
  void dispatch_menu_action(const action::Action& action);
  const std::shared_ptr<window::FocusTable>& focus_table() const { return focus_table_; }
  std::optional<ActiveDrag>& active_drag() { return active_drag_; }
  // The external drag session, one window at a time: a drag that left
  // `window` for a system drag is parked; when the system drag comes back
  // it is armed (active again), and parked again when it leaves again.
  // Park: the active drag, if any; true when one was parked.
  bool park_drag(window::WindowId window);
  // Brings the drag parked for `window` back; true when one came back.
  bool restore_parked_drag(window::WindowId window);
  // Parks the active drag when the session of `window` is armed.
  bool park_drag_if_armed(window::WindowId window);
  // Ends the session of `window` and drops the parked and the active drag.
  void end_drag_session(window::WindowId window);
  std::optional<WindowDrag>& window_drag() { return window_drag_; }

  // ---- lifecycle
  static void quit_sequence(const std::shared_ptr<AppCell>& cell,
                            std::chrono::nanoseconds wait = std::chrono::milliseconds(200));
  bool quit_started() const { return quit_started_; }
  std::uint64_t update_depth() const { return update_depth_; }
  const std::shared_ptr<platform::Platform>& platform() const { return platform_; }
  // The platform's text system behind the font-id and metrics caches; empty
  // when the platform offers no text system.
  const std::shared_ptr<text_system::TextSystem>& text_system() const { return text_system_; }
  // Renders SVG assets for the windows' icon painting.
  const std::shared_ptr<svg::SvgRenderer>& svg_renderer() const { return svg_renderer_; }
  void set_svg_renderer(std::shared_ptr<svg::SvgRenderer> renderer) { svg_renderer_ = std::move(renderer); }
  // Read by every window when it chooses how to render glyphs.
  const std::shared_ptr<TextRenderingSettings>& text_rendering_mode() const { return text_rendering_mode_; }
  const std::shared_ptr<platform::PlatformKeyboardLayout>& keyboard_layout() const { return current_keyboard_layout_; }
  const std::shared_ptr<platform::PlatformKeyboardMapper>& key_mapper() const { return current_key_mapper_; }
  const std::shared_ptr<const action::ActionRegistry>& action_registry() const { return action_registry_; }
  // The hook every framework fetch goes through: the null client until the
  // program installs one (installing none puts the null client back).
  const std::shared_ptr<http_client::HttpClient>& http_client() const { return http_client_; }
  void set_http_client(std::shared_ptr<http_client::HttpClient> client);
  std::optional<window::WindowId> entity_origin_window(EntityId entity) const;
  // The arena that every window's draw places its frame's elements in.
  arena::ArenaCell& element_arena() { return element_arena_; }

 private:
  friend class AppCell;
  template <class T>
  friend class context::Context;
  friend class async_context::AsyncApp;

  explicit App(std::shared_ptr<platform::Platform> platform);
  void finish_update();
  void flush_effects();
  void release_dropped_entities();
  void release_dropped_focus_handles();
  void handle_effect(AppEffect& effect);
  void keyboard_layout_changed();
  std::vector<zeph_scheduler::Future<void>> begin_quit(std::vector<QuitObserver>& observers);
  [[noreturn]] static void fatal_update_in_flush();

  struct UpdateScope {
    App& app;
    explicit UpdateScope(App& a) : app(a) { ++app.update_depth_; }
    ~UpdateScope() { --app.update_depth_; }
  };

  std::weak_ptr<AppCell> self_ref_;
  std::shared_ptr<platform::Platform> platform_;
  BackgroundExecutor background_executor_;
  ForegroundExecutor foreground_executor_;
  std::shared_ptr<text_system::TextSystem> text_system_;
  std::shared_ptr<TextRenderingSettings> text_rendering_mode_ = std::make_shared<TextRenderingSettings>();
  std::shared_ptr<svg::SvgRenderer> svg_renderer_;
  std::shared_ptr<const action::ActionRegistry> action_registry_;
  std::shared_ptr<BorrowCell<keymap::Keymap>> keymap_;
  std::shared_ptr<http_client::HttpClient> http_client_ = std::make_shared<http_client::NullHttpClient>();

  entity_map::EntityMap entity_map_;

  struct WindowSlot {
    std::uint32_t generation = 1;
    bool occupied = false;
    std::unique_ptr<window::Window> window;
  };
  std::vector<WindowSlot> window_table_;
  std::vector<std::uint32_t> free_window_slots_;
  std::map<window::WindowId, window::AnyWindowHandle> window_handle_index_;
  std::vector<window::WindowId> window_update_stack_;
  std::unordered_map<EntityId, std::map<window::WindowId, std::shared_ptr<window::FrameInvalidator>>> entity_invalidators_;
  std::map<window::WindowId, std::set<EntityId>> window_entities_;
  std::unordered_map<EntityId, window::WindowId> entity_origin_window_;

  std::deque<AppEffect> effect_queue_;
  std::unordered_set<EntityId> queued_entity_changes_;
  std::set<TypeIdentity> queued_global_changes_;
  std::uint64_t update_depth_ = 0;
  bool flush_running_ = false;

  std::shared_ptr<window::FocusTable> focus_table_ = std::make_shared<window::FocusTable>();
  std::shared_ptr<platform::PlatformKeyboardLayout> current_keyboard_layout_;
  std::shared_ptr<platform::PlatformKeyboardMapper> current_key_mapper_;
  std::map<TypeIdentity, std::vector<std::shared_ptr<ActionListener>>> app_action_listeners_;
  bool event_propagating_ = true;
  std::optional<ActiveDrag> active_drag_;
  struct DragSession {
    window::WindowId window;
    bool armed = false;
    std::optional<ActiveDrag> parked;
  };
  std::optional<DragSession> drag_session_;
  std::optional<WindowDrag> window_drag_;
  // Declared late so that it is dropped first: elements may hold entities.
  arena::ArenaCell element_arena_{arena::kElementArenaChunkSize};

  subscription::SubscriberSet<EntityId, ObserverCallback> observers_;
  subscription::SubscriberSet<EntityId, EventListener> event_listeners_;
  subscription::SubscriberSet<EntityId, ReleaseListener> release_listeners_;
  subscription::SubscriberSet<TypeIdentity, NewEntityObserver> new_entity_observers_;
  subscription::SubscriberSet<TypeIdentity, ObserverCallback> global_observers_;
  subscription::SubscriberSet<subscription::Unit, KeystrokeCallback> keystroke_interceptors_;
  subscription::SubscriberSet<subscription::Unit, KeystrokeCallback> keystroke_observers_;
  subscription::SubscriberSet<subscription::Unit, ObserverCallback> keyboard_layout_observers_;
  subscription::SubscriberSet<subscription::Unit, QuitObserver> quit_observers_;
  subscription::SubscriberSet<subscription::Unit, WindowClosedObserver> window_closed_observers_;

  std::map<TypeIdentity, std::shared_ptr<void>> globals_;
  std::map<std::pair<TypeIdentity, std::uint64_t>, std::shared_ptr<void>> asset_loads_;

  bool quit_started_ = false;
  QuitMode quit_mode_ = QuitMode::Default;
};

// The shared single-thread cell that owns the application. A mutable borrow
// while any borrow is live stops the program.
class AppCell {
 public:
  explicit AppCell(std::shared_ptr<platform::Platform> platform) : app_(std::move(platform)) {}

  class BorrowMut {
   public:
    explicit BorrowMut(AppCell& cell);
    BorrowMut(BorrowMut&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    BorrowMut(const BorrowMut&) = delete;
    ~BorrowMut();
    App& operator*() const { return cell_->app_; }
    App* operator->() const { return &cell_->app_; }

   private:
    AppCell* cell_;
  };
  class Borrow {
   public:
    explicit Borrow(AppCell& cell);
    Borrow(const Borrow&) = delete;
    ~Borrow();
    const App& operator*() const { return cell_->app_; }
    App& app() const { return cell_->app_; }

   private:
    AppCell* cell_;
  };

  BorrowMut borrow_mut() { return BorrowMut(*this); }
  std::optional<BorrowMut> try_borrow_mut();
  Borrow borrow() { return Borrow(*this); }
  bool is_borrowed() const { return borrow_state_ != 0; }
  bool is_borrowed_mut() const { return borrow_state_ < 0; }

  // `f(App&)` as an outermost update.
  template <class F>
  decltype(auto) update(F&& f) {
    auto app = borrow_mut();
    return app->update(std::forward<F>(f));
  }

 private:
  friend class App;
  std::int64_t borrow_state_ = 0;  // 0 free, >0 shared borrows, -1 mutable
  App app_;
};

}  // namespace zeph::app

#include "zeph/app/async_context.hpp"
#include "zeph/app/context.hpp"
#include "zeph/app/app_impl.hpp"
