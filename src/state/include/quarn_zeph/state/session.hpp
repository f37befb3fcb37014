#pragma once

namespace quarn_zeph::state {

// Session, machine policy and feature switches.
struct Session {
  bool signed_in = false;
  bool sign_in_not_required = false;
  bool learn_disabled = false;
  bool sign_in_disabled = false;
  bool arcade_enabled = false;
  bool plugins_enabled = false;
  bool arcade_requested = false;
};

}  // namespace quarn_zeph::state
