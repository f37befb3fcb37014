#include "quarn_zeph/entity_tables.hpp"
#include "zeph/app.hpp"

namespace quarn_zeph::entity_tables {

template <>
FocusHandle initial_state<FocusHandle>(zeph::app::App& app) {
  return FocusHandle::create(app.focus_table());
}

template <>
MountedFocusRows initial_state<MountedFocusRows>(zeph::app::App&) {
  return {};
}

template <>
bool initial_state<bool>(zeph::app::App&) {
  return false;
}

template <>
SmallCounter initial_state<SmallCounter>(zeph::app::App&) {
  return 0;
}

}  // namespace quarn_zeph::entity_tables
