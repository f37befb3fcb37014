#pragma once

// The program's entity state types, listed per generic entity operation.
// The framework's entity operations are templates; each list below has a
// compile-only file in src/ that instantiates its operation for every type
// on the list, so that a type missing an operation shows up at build time
// and each operation is compiled once for the program. A page or dialog that
// adds a state type adds it to the lists of the operations it uses.

#include <cstdint>
#include <utility>
#include <vector>

#include "zeph/subscription.hpp"
#include "zeph/window/element_id.hpp"
#include "zeph/window/focus.hpp"

namespace zeph::app {
class App;
namespace context {
template <class T>
class Context;
}
}  // namespace zeph::app

namespace quarn_zeph::state {
class QuarnWindow;
}

namespace quarn_zeph::entity_tables {

using state::QuarnWindow;

template <class... T>
struct TypeList {};

template <class... A, class... B>
constexpr TypeList<A..., B...> operator+(TypeList<A...>, TypeList<B...>) {
  return {};
}

// Keyed state types of the framework's and the program's widgets.
using zeph::window::FocusHandle;
// The focus handles of the rows an element has mounted, by element id.
using MountedFocusRows = std::vector<std::pair<zeph::window::ElementId, FocusHandle>>;
// A focus handle together with the subscription that watches it.
using WatchedFocus = std::pair<FocusHandle, zeph::subscription::Subscription>;
// A small counter kept per element, such as the focus containment's.
using SmallCounter = std::uint8_t;

// The closure shapes the instances are compiled for.
template <class T>
using UpdateStep = void (*)(T&, zeph::app::context::Context<T>&);
template <class T>
using ReadStep = bool (*)(const T&, const zeph::app::App&);

// States updated from handlers (`App::update_entity`) and read
// (`EntityMap::read`).
using UpdatedStates = TypeList<QuarnWindow, bool>;
using ReadStates = TypeList<QuarnWindow, bool>;
// States inserted into the entity map (`EntityMap::insert`).
using InsertedStates = TypeList<QuarnWindow, FocusHandle, WatchedFocus, MountedFocusRows, bool, SmallCounter>;
// States that tasks update through a weak handle and the asynchronous
// context (`AsyncApp::update_entity`).
using TaskUpdatedStates = TypeList<QuarnWindow, bool>;
// States that tasks read through a weak handle (`AsyncApp::read_entity`).
using TaskReadStates = TypeList<QuarnWindow>;
// States that element listeners update through a weak handle with the
// application at hand (`WeakEntity::update`).
using ListenerUpdatedStates = TypeList<QuarnWindow>;
// States kept per element as entities (`Window::keyed_entity_state`), each
// with its initial value below.
using KeyedStates = TypeList<FocusHandle, MountedFocusRows, bool, SmallCounter>;
// Every state type of the program: each has a type identity of its own.
using IdentifiedStates = TypeList<QuarnWindow, FocusHandle, WatchedFocus, MountedFocusRows, bool, SmallCounter>;

// The value a keyed state starts with: a new focus handle, an empty list,
// false, zero.
template <class T>
T initial_state(zeph::app::App& app);
template <>
FocusHandle initial_state<FocusHandle>(zeph::app::App& app);
template <>
MountedFocusRows initial_state<MountedFocusRows>(zeph::app::App& app);
template <>
bool initial_state<bool>(zeph::app::App& app);
template <>
SmallCounter initial_state<SmallCounter>(zeph::app::App& app);

}  // namespace quarn_zeph::entity_tables
