// Updates and reads of the program's state types from tasks and element
// listeners, through weak handles.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <class... T>
void instantiate_task_updates(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::async_context::AsyncApp::update_entity<T, UpdateStep<T>>...};
}
template void instantiate_task_updates(TaskUpdatedStates);

template <class... T>
void instantiate_task_reads(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::async_context::AsyncApp::read_entity<T, ReadStep<T>>...};
}
template void instantiate_task_reads(TaskReadStates);

template <class... T>
void instantiate_listener_updates(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::entity_map::WeakEntity<T>::template update<UpdateStep<T>>...};
}
template void instantiate_listener_updates(ListenerUpdatedStates);

}  // namespace quarn_zeph::entity_tables
