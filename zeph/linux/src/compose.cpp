#include "zeph_ce_linux/linux/compose.hpp"

#include <xkbcommon/xkbcommon-compose.h>

#include <cstdlib>
#include <string>
#include <vector>


namespace zeph_ce_linux::linux {

void ComposeStateRelease::operator()(xkb_compose_state* state) const { xkb_compose_state_unref(state); }

ComposeState create_compose_state(xkb_context* context) {
  std::vector<std::string> locales;
  if (const char* ctype = std::getenv("LC_CTYPE")) locales.emplace_back(ctype);
  locales.emplace_back("C");
  for (const auto& locale : locales) {
    xkb_compose_table* table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (table == nullptr) continue;
    ComposeState state(xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS));
    xkb_compose_table_unref(table);
    return state;
  }
  return ComposeState();
}

}  // namespace zeph_ce_linux::linux
