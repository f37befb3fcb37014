#include "quarn_zeph/activity_watch.hpp"

namespace quarn_zeph::main {

void start_activity_watch(zeph::app::context::Context<state::QuarnWindow>&) {}

}  // namespace quarn_zeph::main
