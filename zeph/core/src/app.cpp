#include "zeph/app.hpp"

#include "zeph/keymap.hpp"
#include "zeph/svg/svg_renderer.hpp"
#include "zeph/text_system.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "foundation/log.hpp"
#include "foundation/panic.hpp"
#include "zeph/log.hpp"
#include "zeph_scheduler/dedicated.hpp"

namespace zeph::app {

using zeph_scheduler::Future;

std::string_view AppError::text() const {
  switch (kind) {
    case AppErrorKind::AppReleased: return "app was released";
    case AppErrorKind::AppQuitting: return "app is quitting";
    case AppErrorKind::WindowNotFound: return "window not found";
    case AppErrorKind::EntityReleased: return "entity released";
    case AppErrorKind::AlreadyBorrowed: return "already borrowed";
  }
  return "";
}

void log_spawn_after_quit(const std::source_location& location) {
  if (!foundation::log::enabled(foundation::log::Level::Error)) return;
  // The backtrace is the spawn site: that is what tells a developer which
  // code still starts work while the program quits.
  foundation::log::error("zeph::app", std::string("Can't spawn on main thread after on_app_quit\n") +
                                           zeph_scheduler::format_location(location));
}

void fatal_missing_global(std::string_view type_name) {
  foundation::fatal("no state of type " + std::string(type_name) + " exists");
}
void fatal_missing_root_view() { foundation::fatal("window without a root view in the window table"); }
void App::fatal_update_in_flush() { foundation::fatal("All windows should be off the stack when flushing effects"); }

namespace context {
void fatal_dead_context_entity() { foundation::fatal("The entity must be alive if we have a entity context"); }
void fatal_invalid_entity_type() { foundation::fatal("invalid entity type"); }
}  // namespace context

namespace async_context {
void fatal_nested_update() {
  foundation::fatal("cannot update the app from an async context while the app is already being updated");
}
}  // namespace async_context

// ---- the cell

AppCell::BorrowMut::BorrowMut(AppCell& cell) : cell_(&cell) {
  if (cell_->borrow_state_ != 0) foundation::fatal("already borrowed: the app is in use further up the stack");
  cell_->borrow_state_ = -1;
}
AppCell::BorrowMut::~BorrowMut() {
  if (cell_) cell_->borrow_state_ = 0;
}
AppCell::Borrow::Borrow(AppCell& cell) : cell_(&cell) {
  if (cell_->borrow_state_ < 0) foundation::fatal("already mutably borrowed: the app is being updated");
  ++cell_->borrow_state_;
}
AppCell::Borrow::~Borrow() { --cell_->borrow_state_; }

std::optional<AppCell::BorrowMut> AppCell::try_borrow_mut() {
  if (borrow_state_ != 0) return std::nullopt;
  return BorrowMut(*this);
}

// ---- construction

App::App(std::shared_ptr<platform::Platform> platform)
    : platform_(std::move(platform)),
      background_executor_(platform_->background_executor()),
      foreground_executor_(platform_->foreground_executor()),
      svg_renderer_(std::make_shared<svg::UnbuiltSvgRenderer>()) {}

App::~App() {
  // Windows and entity states go first, while the count table still exists,
  // so that the handles they hold release their counts cleanly.
  window_table_.clear();
  effect_queue_.clear();
}

std::shared_ptr<AppCell> App::create(std::shared_ptr<platform::Platform> platform) {
  if (!platform->background_executor().is_main_thread()) foundation::fatal("must construct App on main thread");
  auto cell = std::make_shared<AppCell>(platform);
  std::weak_ptr<AppCell> self = cell;
  {
    App& app = cell->app_;
    app.self_ref_ = self;
    if (auto platform_text_system = platform->text_system()) {
      app.text_system_ = std::make_shared<text_system::TextSystem>(std::move(platform_text_system));
    }
    app.current_keyboard_layout_ = platform->keyboard_layout();
    app.current_key_mapper_ = platform->keyboard_mapper();
    app.action_registry_ = std::make_shared<const action::ActionRegistry>(action::ActionRegistry::collect());
    app.keymap_ = std::make_shared<BorrowCell<keymap::Keymap>>();
  }

  // Every callback handed to the platform holds the application weakly and
  // does nothing once it is gone or while it is in use.
  platform->on_app_menu_action([self](const action::Action& action) {
    auto live = self.lock();
    if (!live) return;
    auto app = live->try_borrow_mut();
    if (!app) return;
    (*app)->update([&](App& a) { a.dispatch_menu_action(action); });
  });
  platform->on_validate_app_menu_command([self](const action::Action& action) {
    auto live = self.lock();
    if (!live) return false;
    auto app = live->try_borrow_mut();
    if (!app) return false;
    return (*app)->update([&](App& a) {
      if (auto active = a.platform_->active_window()) {
        auto answer = a.update_window_id(active->id, [&](view::AnyView, window::Window& window, App&) {
          return window.action_reachable(action, a);
        });
        if (answer && *answer) return true;
      }
      return a.app_action_listeners_.contains(action.type_id());
    });
  });
  platform->on_will_open_app_menu([self] {
    auto live = self.lock();
    if (!live) return;
    auto app = live->try_borrow_mut();
    if (!app) return;
    (*app)->update([](App& a) {
      for (auto id : a.window_ids()) {
        (void)a.update_window_id(id, [](view::AnyView, window::Window& window, App&) { window.on_app_menu_open(); });
      }
    });
  });

  cell->update([](App& app) { SystemWindowTabController::init(app); });

  platform->on_keyboard_layout_change([self] {
    auto live = self.lock();
    if (!live) return;
    auto app = live->try_borrow_mut();
    if (!app) return;
    (*app)->update([](App& a) { a.keyboard_layout_changed(); });
  });
  platform->on_quit([self] {
    auto live = self.lock();
    if (!live || live->is_borrowed()) return;
    App::quit_sequence(live);
  });
  return cell;
}

void App::keyboard_layout_changed() {
  current_keyboard_layout_ = platform_->keyboard_layout();
  current_key_mapper_ = platform_->keyboard_mapper();
  auto observers = keyboard_layout_observers_;
  observers.retain(subscription::Unit{}, [&](ObserverCallback& callback) { return callback(*this); });
}

async_context::AsyncApp App::to_async() {
  return async_context::AsyncApp(self_ref_, background_executor_, foreground_executor_);
}

// ---- updates and effects

void App::finish_update() {
  if (update_depth_ == 1 && !flush_running_) {
    flush_running_ = true;
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{flush_running_};
    flush_effects();
  }
}

void App::push_effect(AppEffect effect) {
  if (auto* changed = std::get_if<EntityChanged>(&effect)) {
    if (!queued_entity_changes_.insert(changed->emitter).second) return;
  } else if (auto* global = std::get_if<GlobalChanged>(&effect)) {
    if (!queued_global_changes_.insert(global->global_type).second) return;
  }
  effect_queue_.push_back(std::move(effect));
}

void App::notify(EntityId entity) {
  auto taken = std::move(entity_invalidators_[entity]);
  std::vector<std::shared_ptr<window::FrameInvalidator>> collected;
  for (const auto& [window_id, invalidator] : taken) {
    auto tracked = window_entities_.find(window_id);
    if (tracked != window_entities_.end() && tracked->second.contains(entity)) collected.push_back(invalidator);
  }
  if (collected.empty()) {
    push_effect(EntityChanged{entity});
  } else {
    for (const auto& invalidator : collected) (void)invalidator->mark_view_changed(entity, *this);
  }
  entity_invalidators_[entity] = std::move(taken);
}

void App::refresh_windows() {
  update([](App& app) { app.effect_queue_.push_back(WindowsRefresh{}); });
}

Subscription App::new_entity_subscription(EntityId entity, ObserverCallback callback) {
  auto [subscription, activate] = observers_.insert(entity, std::move(callback));
  push_effect(Deferred{[activate = std::move(activate)](App&) mutable { activate(); }});
  return std::move(subscription);
}

namespace {
// Registers into a set of the single implicit emitter, active at once.
template <class Callback>
Subscription active_at_once(subscription::SubscriberSet<subscription::Unit, Callback>& set, Callback callback) {
  auto [subscription, activate] = set.insert(subscription::Unit{}, std::move(callback));
  activate();
  return std::move(subscription);
}
}  // namespace

Subscription App::observe_keyboard_layout(ObserverCallback callback) {
  return active_at_once(keyboard_layout_observers_, std::move(callback));
}

Subscription App::on_app_quit(QuitObserver callback) {
  return active_at_once(quit_observers_, std::move(callback));
}

Subscription App::on_window_closed(WindowClosedObserver callback) {
  return active_at_once(window_closed_observers_, std::move(callback));
}

Subscription App::intercept_keystrokes(KeystrokeCallback callback) {
  return active_at_once(keystroke_interceptors_, std::move(callback));
}

Subscription App::observe_keystrokes(KeystrokeCallback callback) {
  return active_at_once(keystroke_observers_, std::move(callback));
}

bool App::run_keystroke_interceptors(const KeystrokeEvent& event, window::Window& window) {
  event_propagating_ = true;
  auto interceptors = keystroke_interceptors_;
  interceptors.retain(subscription::Unit{}, [&](KeystrokeCallback& callback) { return callback(event, window, *this); });
  return event_propagating_;
}

void App::run_keystroke_observers(const KeystrokeEvent& event, window::Window& window) {
  auto observers = keystroke_observers_;
  observers.retain(subscription::Unit{}, [&](KeystrokeCallback& callback) { return callback(event, window, *this); });
}

void App::run_global_action_listeners(const action::Action& action, DispatchPhase phase) {
  const TypeIdentity type = action.type_id();
  auto found = app_action_listeners_.find(type);
  if (found == app_action_listeners_.end()) return;
  // Taken out while they run; put back with those registered meanwhile after them.
  std::vector<std::shared_ptr<ActionListener>> listeners = std::exchange(found->second, {});
  if (phase == DispatchPhase::Capture) {
    for (const auto& listener : listeners) {
      (*listener)(action, DispatchPhase::Capture, *this);
      if (!event_propagating_) break;
    }
  } else {
    for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
      event_propagating_ = false;
      (**it)(action, DispatchPhase::Bubble, *this);
      if (!event_propagating_) break;
    }
  }
  auto& slot = app_action_listeners_[type];
  listeners.insert(listeners.end(), std::make_move_iterator(slot.begin()), std::make_move_iterator(slot.end()));
  slot = std::move(listeners);
}

bool App::park_drag(window::WindowId window) {
  if (!active_drag_) return false;
  drag_session_ = DragSession{window, false, std::exchange(active_drag_, std::nullopt)};
  return true;
}

bool App::restore_parked_drag(window::WindowId window) {
  if (!drag_session_ || drag_session_->window != window || drag_session_->armed || !drag_session_->parked) {
    return false;
  }
  active_drag_ = std::exchange(drag_session_->parked, std::nullopt);
  drag_session_->armed = true;
  return true;
}

bool App::park_drag_if_armed(window::WindowId window) {
  if (!drag_session_ || drag_session_->window != window || !drag_session_->armed || !active_drag_) return false;
  drag_session_->parked = std::exchange(active_drag_, std::nullopt);
  drag_session_->armed = false;
  return true;
}

void App::end_drag_session(window::WindowId window) {
  // Both slots are emptied before either drag is let go.
  std::optional<DragSession> ended;
  if (drag_session_ && drag_session_->window == window) ended = std::exchange(drag_session_, std::nullopt);
  auto active = std::exchange(active_drag_, std::nullopt);
}

std::optional<window::WindowId> App::entity_origin_window(EntityId entity) const {
  auto it = entity_origin_window_.find(entity);
  if (it == entity_origin_window_.end()) return std::nullopt;
  return it->second;
}

void App::flush_effects() {
  for (;;) {
    release_dropped_entities();
    release_dropped_focus_handles();
    if (effect_queue_.empty()) break;
    AppEffect effect = std::move(effect_queue_.front());
    effect_queue_.pop_front();
    handle_effect(effect);
  }
  for (auto& slot : window_table_) {
    if (!slot.occupied || !slot.window) continue;
    auto& window = *slot.window;
    if (window.invalidator->borrow()->dirty || *window.present_pending->borrow() || !window.next_frame_callbacks->borrow()->empty()) {
      if (window.platform_window) window.platform_window->request_redraw();
    }
  }
}

void App::release_dropped_entities() {
  auto released = entity_map_.take_dropped();
  for (auto& [id, state] : released) {
    (void)observers_.remove(id);
    (void)event_listeners_.remove(id);
    entity_invalidators_.erase(id);
    entity_origin_window_.erase(id);
    auto listeners = release_listeners_.remove(id);
    for (auto& listener : listeners) listener(*state, *this);
    listeners.clear();
    state.reset();
  }
}

void App::release_dropped_focus_handles() {
  // The ids are taken out under the table's lock, and the windows are updated
  // after it is released: a window update may itself clone or drop focus
  // handles, which takes the same lock.
  auto released = focus_table_->take_unreferenced();
  for (window::FocusId id : released) {
    for (auto window_id : window_ids()) {
      auto result = update_window_id(window_id, [id](view::AnyView, window::Window& window, App&) {
        window.release_focus_id(id);
      });
      if (!result) foundation::fatal("called `Result::unwrap()` on an `Err` value");
    }
  }
}

void App::handle_effect(AppEffect& effect) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EntityChanged>) {
          queued_entity_changes_.erase(e.emitter);
          auto observers = observers_;
          observers.retain(e.emitter, [&](ObserverCallback& callback) { return callback(*this); });
        } else if constexpr (std::is_same_v<E, EventEmitted>) {
          auto listeners = event_listeners_;
          listeners.retain(e.emitter, [&](EventListener& listener) {
            if (listener.first != e.event_type) return true;
            return listener.second(e.event.get(), *this);
          });
        } else if constexpr (std::is_same_v<E, WindowsRefresh>) {
          for (auto& slot : window_table_) {
            if (!slot.occupied || !slot.window) continue;
            slot.window->refreshing = true;
            slot.window->invalidator->set_dirty(true);
          }
        } else if constexpr (std::is_same_v<E, GlobalChanged>) {
          queued_global_changes_.erase(e.global_type);
          auto observers = global_observers_;
          observers.retain(e.global_type, [&](ObserverCallback& callback) { return callback(*this); });
        } else if constexpr (std::is_same_v<E, Deferred>) {
          e.callback(*this);
        } else if constexpr (std::is_same_v<E, EntityAdded>) {
          if (e.window) entity_origin_window_[e.entity.entity_id()] = *e.window;
          auto observers = new_entity_observers_;
          observers.retain(e.entity_type, [&](NewEntityObserver& observer) {
            if (e.window) {
              auto result = update_window_id(*e.window, [&](view::AnyView, window::Window& window, App& app) {
                observer(e.entity, &window, app);
              });
              if (!result) {
                // A window still in the table but taken out means a window
                // update is on the stack during a flush.
                if (window_handle_index_.contains(*e.window)) fatal_update_in_flush();
                // A window closed meanwhile: the observer still learns of the
                // entity, without a window.
                observer(e.entity, nullptr, *this);
              }
            } else {
              observer(e.entity, nullptr, *this);
            }
            return true;
          });
        }
      },
      effect);
}

// ---- windows

window::WindowId App::insert_window(std::unique_ptr<window::Window> window) {
  std::uint32_t index;
  if (!free_window_slots_.empty()) {
    index = free_window_slots_.back();
    free_window_slots_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(window_table_.size());
    window_table_.emplace_back();
  }
  auto& slot = window_table_[index];
  window::WindowId id{slot.generation, index};
  window->handle_id = id;
  TypeIdentity root_type = window->root_view ? window->root_view->entity.entity_type() : TypeIdentity{};
  slot.occupied = true;
  slot.window = std::move(window);
  window_handle_index_[id] = window::AnyWindowHandle{id, root_type};
  return id;
}

std::vector<window::WindowId> App::window_ids() const {
  std::vector<window::WindowId> ids;
  for (std::uint32_t i = 0; i < window_table_.size(); ++i) {
    if (window_table_[i].occupied) ids.push_back({window_table_[i].generation, i});
  }
  return ids;
}

void App::track_entity_in_window(EntityId entity, window::WindowId window_id) {
  std::shared_ptr<window::FrameInvalidator> invalidator;
  if (window_id.index < window_table_.size() && window_table_[window_id.index].window) {
    invalidator = window_table_[window_id.index].window->invalidator;
  }
  if (!invalidator) return;
  entity_invalidators_[entity][window_id] = invalidator;
  window_entities_[window_id].insert(entity);
}

void App::record_window_entities(window::WindowId window_id,
                                 const std::shared_ptr<window::FrameInvalidator>& invalidator,
                                 const std::unordered_set<std::uint64_t>& entities) {
  for (const std::uint64_t raw : entities) {
    const EntityId entity{static_cast<std::uint32_t>(raw >> 32), static_cast<std::uint32_t>(raw)};
    entity_invalidators_[entity][window_id] = invalidator;
    window_entities_[window_id].insert(entity);
  }
}

bool App::finish_window_update(window::WindowId id, std::unique_ptr<window::Window> window) {
  if (!window_update_stack_.empty()) window_update_stack_.pop_back();
  if (!window->removed) {
    if (id.index < window_table_.size() && window_table_[id.index].occupied &&
        window_table_[id.index].generation == id.generation) {
      window_table_[id.index].window = std::move(window);
      return true;
    }
    return false;
  }
  // A drag that started in this window ends with it.
  if (window_drag_ && window_drag_->window == id) {
    // Both records are empty before either value is let go.
    auto ended = std::exchange(window_drag_, std::nullopt);
    auto active = std::exchange(active_drag_, std::nullopt);
  }
  window_handle_index_.erase(id);
  // The removed tab is dropped with the window.
  (void)SystemWindowTabController::remove_tab(*this, id);
  auto& slot = window_table_[id.index];
  slot.occupied = false;
  ++slot.generation;
  free_window_slots_.push_back(id.index);
  if (auto tracked = window_entities_.extract(id)) {
    for (const EntityId& entity : tracked.mapped()) {
      if (auto it = entity_invalidators_.find(entity); it != entity_invalidators_.end()) it->second.erase(id);
      if (auto it = entity_origin_window_.find(entity); it != entity_origin_window_.end() && it->second == id) {
        entity_origin_window_.erase(it);
      }
    }
  }
  auto observers = window_closed_observers_;
  observers.retain(subscription::Unit{}, [&](WindowClosedObserver& observer) {
    observer(id, *this);
    return true;
  });
  if (quit_mode_ != QuitMode::Explicit && window_ids().empty()) platform_->quit();
  window.reset();
  return true;
}

std::shared_ptr<platform::NativeWindow> App::find_platform_window(window::WindowId id) {
  for (auto& native : platform_->windows()) {
    if (native->window_id() == id) return native;
  }
  return nullptr;
}

void App::release_image(std::uint64_t image_id, window::Window* current_window) {
  for (auto& slot : window_table_) {
    if (slot.occupied && slot.window) slot.window->remove_image_tiles(image_id);
  }
  if (current_window) current_window->remove_image_tiles(image_id);
}

void App::dispatch_menu_action(const action::Action& action) {
  if (auto active = platform_->active_window()) {
    auto result = update_window_id(active->id, [&](view::AnyView, window::Window& window, App& app) {
      window.route_action(window.focused_dispatch_node(), action, app);
    });
    if (!result) zeph::log_error_with_location(std::string(result.error().text()));
    return;
  }
  event_propagating_ = true;
  auto type = action.type_id();
  auto found = app_action_listeners_.find(type);
  if (found == app_action_listeners_.end()) return;

  auto put_back = [&](std::vector<std::shared_ptr<ActionListener>> taken) {
    auto& slot = app_action_listeners_[type];
    auto added = std::move(slot);
    taken.insert(taken.end(), added.begin(), added.end());
    slot = std::move(taken);
  };

  auto listeners = std::move(found->second);
  found->second.clear();
  for (auto& listener : listeners) {
    if (!event_propagating_) break;
    (*listener)(action, DispatchPhase::Capture, *this);
  }
  put_back(std::move(listeners));
  if (!event_propagating_) return;

  listeners = std::move(app_action_listeners_[type]);
  app_action_listeners_[type].clear();
  for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
    if (!event_propagating_) break;
    (**it)(action, DispatchPhase::Bubble, *this);
  }
  put_back(std::move(listeners));
}

// ---- quitting

namespace {
// Completes once every future has: each is polled on every poll of the join.
struct JoinAll {
  std::vector<Future<void>> futures;
  std::vector<bool> done;
  bool poll_ready(const zeph_scheduler::Waker& waker) {
    bool all = true;
    for (std::size_t i = 0; i < futures.size(); ++i) {
      if (done[i]) continue;
      if (futures[i].poll(waker)) {
        done[i] = true;
        futures[i] = Future<void>();
      } else {
        all = false;
      }
    }
    return all;
  }
  zeph_scheduler::Unit take() { return {}; }
};

Async<void> join_all(std::vector<Future<void>> futures) {
  JoinAll join{std::move(futures), {}};
  join.done.assign(join.futures.size(), false);
  co_await zeph_scheduler::LeafAwaiter<JoinAll>(join);
}
}  // namespace

std::vector<Future<void>> App::begin_quit(std::vector<QuitObserver>& observers) {
  std::vector<Future<void>> futures;
  {
    UpdateScope scope(*this);
    // The observers stay alive with their futures: a coroutine lambda's
    // captures live in the lambda.
    observers = quit_observers_.remove(subscription::Unit{});
    for (auto& observer : observers) futures.emplace_back(observer(*this));
  }
  // Windows are destroyed outside the table: their destructors may drop
  // handles, which only queue releases.
  std::vector<std::unique_ptr<window::Window>> windows;
  for (auto& slot : window_table_) {
    if (slot.window) windows.push_back(std::move(slot.window));
    if (slot.occupied) {
      slot.occupied = false;
      ++slot.generation;
    }
  }
  windows.clear();
  window_handle_index_.clear();
  if (!flush_running_) {
    flush_running_ = true;
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{flush_running_};
    flush_effects();
  }
  quit_started_ = true;
  return futures;
}

void App::quit_sequence(const std::shared_ptr<AppCell>& cell, std::chrono::nanoseconds wait) {
  std::vector<QuitObserver> observers;
  std::vector<Future<void>> futures;
  std::optional<ForegroundExecutor> foreground;
  std::shared_ptr<zeph_scheduler::scheduler::Scheduler> background_scheduler;
  {
    auto app = cell->borrow_mut();
    futures = app->begin_quit(observers);
    foreground = app->foreground_executor_;
    background_scheduler = app->background_executor_.scheduler();
  }
  // The wait runs without the application borrowed, so quit handlers that
  // reach back into the application through their async context work.
  auto joined = foreground->block_with_timeout(wait, Future<void>(join_all(std::move(futures))));
  const bool timed_out = !joined.has_value();
  joined = std::unexpected(Future<void>());  // unfinished futures go before their observers
  observers.clear();
  if (timed_out) foundation::log::error("zeph::app", "timed out waiting on app_will_quit");
  // No dedicated session starts from here on; the running ones get as long
  // to finish their work as the quit handlers had.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool sessions_ended = true;
  for (const auto& scheduler : {foreground->scheduler(), background_scheduler}) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    sessions_ended = zeph_scheduler::scheduler::join_dedicated_sessions(*scheduler, left) && sessions_ended;
  }
  if (!sessions_ended) foundation::log::warn("zeph::app", "dedicated sessions still running at quit");
}

}  // namespace zeph::app
