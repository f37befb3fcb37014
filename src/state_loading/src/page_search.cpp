#include "quarn_zeph/state_loading/page_search.hpp"

namespace quarn_zeph::state_loading {

void switch_page_search(state::QuarnWindow& window_state, std::optional<state::Page> leaving, state::Page entering) {
  state::PageSearch& search = window_state.search;
  if (leaving == state::Page::Projects) search.saved_projects_query = search.query;
  search.query.clear();
  search.box.text.clear();
  ++search.revision;
  search.box.selection = {};
  search.box.history = {};
  if (entering == state::Page::Projects) {
    search.query = search.saved_projects_query;
    search.box.text = search.saved_projects_query;
    // The rows were filtered by another query; a borrowed cache here is a
    // programming error and stops the program.
    window_state.links.projects_table_cache->borrow_mut()->reset();
  }
  search.projects_hovered_row = -1;
}

void close_settings(state::QuarnWindow& window_state) {
  window_state.navigation.settings_open = false;
  state::PreferencesPanes& panes = window_state.preferences;
  panes.busy = false;
  panes.held_text.reset();
  for (state::ConnectionRequest* request : {&panes.github, &panes.gitlab}) {
    if (request->in_flight) continue;
    ++request->generation;
    request->error.reset();
    request->result.reset();
    request->in_flight = false;
  }
  for (state::TextFieldState& input : panes.inputs) input.reset();
  panes.logged_credential_offer.reset();
  panes.focus_reset_requested = true;
}

}  // namespace quarn_zeph::state_loading
