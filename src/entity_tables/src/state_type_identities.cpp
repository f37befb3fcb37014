// The type identities of the program's state types: the boxed state's
// identity query is the framework's one mechanism, `zeph::type_identity`.

#include <tuple>

#include "quarn_zeph/entity_tables.hpp"
#include "quarn_zeph/state/quarn_window.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <class... T>
void instantiate_identities(TypeList<T...>) {
  [[maybe_unused]] static constexpr auto operations =
      std::tuple{&zeph::app::entity_map::State<T>::type..., &zeph::type_identity<T>..., &zeph::type_name<T>...};
}
template void instantiate_identities(IdentifiedStates);

}  // namespace quarn_zeph::entity_tables
