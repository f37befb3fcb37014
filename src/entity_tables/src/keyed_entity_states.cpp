// The program's state types kept per element as entities.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "zeph/app.hpp"
#include "zeph/window/element_state.hpp"

namespace quarn_zeph::entity_tables {

template <class T>
T build_initial_state(zeph::app::context::Context<T>& cx) {
  return initial_state<T>(cx.app());
}
template <class T>
using BuildStep = T (*)(zeph::app::context::Context<T>&);

template <class... T>
void instantiate_keyed_states(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::window::Window::keyed_entity_state<T, BuildStep<T>>..., &build_initial_state<T>...};
}
template void instantiate_keyed_states(KeyedStates);

}  // namespace quarn_zeph::entity_tables
