// Updates of the program's state types from tasks, through weak handles.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <class... T>
void instantiate_task_updates(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::async_context::AsyncApp::update_entity<T, UpdateStep<T>>...};
}
template void instantiate_task_updates(TaskUpdatedStates);

}  // namespace quarn_zeph::entity_tables
