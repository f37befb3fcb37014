// Updates and reads of the program's state types.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <class... T>
void instantiate_updates(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::App::update_entity<T, UpdateStep<T>>..., &zeph::app::entity_map::Entity<T>::template update<UpdateStep<T>>...};
}
template void instantiate_updates(UpdatedStates);

template <class... T>
void instantiate_reads(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::entity_map::EntityMap::read<T>..., &zeph::app::entity_map::Entity<T>::read...};
}
template void instantiate_reads(ReadStates);

}  // namespace quarn_zeph::entity_tables
