#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarn_zeph::state {

struct QuitConfirmation {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;
};

struct ProjectWarning {
  std::string title;
  std::string message;
};

// A request an editor handed to the editor link before the window existed.
struct PendingEditorRequest {
  std::string text;
};

// The modal slots, each empty at construction; the overlay layer draws the
// filled ones. Their contents come with the dialogs' own work.
struct Dialogs {
  bool confirmation_open = false;
  bool account_menu_restore = false;
  std::optional<ProjectWarning> project_warning;
  bool deep_link_dialog_open = false;
  bool editor_picker_open = false;
  std::optional<PendingEditorRequest> pending_editor_request;
  bool source_control_modal = false;
  bool add_repository_open = false;
  bool modules_dialog_open = false;
  std::optional<std::string> module_actions_menu;
  std::optional<QuitConfirmation> quit_confirmation;
  bool quit_confirmation_shown = false;
  bool quit_for_update = false;
  bool template_consent_open = false;
  bool template_details_open = false;
};

// The toast slot: one toast visible at a time (the queue is an application
// global).
struct Toasts {
  std::optional<std::string> visible_toast_key;
};

}  // namespace quarn_zeph::state
