#include "quarn_zeph/state/quarn_window.hpp"
#include "quarn_zeph/ui/root.hpp"
#include "zeph/elements/div/div.hpp"

namespace quarn_zeph::ui::root {

zeph::element::AnyElement render_root(state::QuarnWindow&, zeph::window::Window&,
                                      zeph::app::context::Context<state::QuarnWindow>&) {
  return zeph::element::AnyElement::make(zeph::elements::div::div().id("app-shell-content"));
}

}  // namespace quarn_zeph::ui::root
