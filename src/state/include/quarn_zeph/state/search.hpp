#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn_zeph::state {

// A text field whose text lives in the window state: its text, selection
// and edit history. The text-editing work replaces the two small records
// below with its own selection and history types.
struct FieldSelection {
  std::size_t head = 0;
  std::size_t anchor = 0;
  bool caret_at_line_end = false;
  bool operator==(const FieldSelection&) const = default;
};
struct FieldHistory {
  std::vector<std::string> undo;
  std::vector<std::string> redo;
  bool empty() const { return undo.empty() && redo.empty(); }
};
struct TextFieldState {
  std::string text;
  FieldSelection selection;
  FieldHistory history;
  // Clears the field for its next opening.
  void reset() { *this = TextFieldState{}; }
};

// The shared page search box. Every page starts with an empty box except
// Projects, which gets back the query it had when the user left it.
struct PageSearch {
  // The query the current page filters by (set after the box's debounce).
  std::string query;
  // The text being edited, with its selection and history.
  TextFieldState box;
  std::string saved_projects_query;
  // Bumped on every change of the box; an older debounced apply is ignored.
  std::uint64_t revision = 0;
  std::int32_t projects_hovered_row = -1;
};

// A connection request of the security pane (GitHub or GitLab).
struct ConnectionRequest {
  bool in_flight = false;
  std::uint64_t generation = 0;
  std::optional<std::string> error;
  std::optional<std::string> result;
};

// The last credential-manager setup offer the security pane logged.
struct CredentialOfferLog {
  std::string offer;
};

// The in-window preferences' panes.
struct PreferencesPanes {
  bool busy = false;
  std::optional<std::string> held_text;
  ConnectionRequest github;
  ConnectionRequest gitlab;
  std::array<TextFieldState, 4> inputs;
  std::optional<CredentialOfferLog> logged_credential_offer;
  // Asks the root view to put keyboard focus back on the root element.
  bool focus_reset_requested = false;
};

}  // namespace quarn_zeph::state
