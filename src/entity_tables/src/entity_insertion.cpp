// Insertion of the program's state types into the entity map.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <class... T>
void instantiate_insertion(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::entity_map::EntityMap::reserve<T>..., &zeph::app::entity_map::EntityMap::insert<T>...};
}
template void instantiate_insertion(InsertedStates);

}  // namespace quarn_zeph::entity_tables
