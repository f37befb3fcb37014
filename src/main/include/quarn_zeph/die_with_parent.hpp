#pragma once

// Pre-exec hooks of the program's own helper children.
namespace quarn_zeph::main {

// In the child before exec: SIGTERM when the parent goes away, so that the
// desktop-settings monitor never outlives the program. Always succeeds.
bool die_with_parent();

}  // namespace quarn_zeph::main
