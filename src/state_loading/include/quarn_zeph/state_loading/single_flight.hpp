#pragma once

// Single-flight work of the window state: one run at a time, and a request
// that comes while it runs makes it run exactly once more when it ends,
// however many such requests came.

namespace quarn_zeph::state_loading {

// A request for a run, on the record's two flags. True when the caller
// starts the run now (it was idle; `running` is set). While it runs, only
// `requested` is set.
[[nodiscard]] inline bool request_run(bool& running, bool& requested) {
  if (running) {
    requested = true;
    return false;
  }
  running = true;
  requested = false;
  return true;
}

// The end of a run. True when a request came meanwhile: the caller starts
// the one rerun and `running` stays set. Otherwise the work is idle again.
[[nodiscard]] inline bool finish_run(bool& running, bool& requested) {
  if (requested) {
    requested = false;
    return true;
  }
  running = false;
  return false;
}

}  // namespace quarn_zeph::state_loading
