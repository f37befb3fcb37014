#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Message boxes that need no window of the program: a desktop dialog program
// draws them (zenity, else kdialog, else xmessage).
namespace quarn_zeph::main {

struct NativeMessageBox {
  std::string title;
  std::string text;
  std::vector<std::string> buttons;  // none, one or two; the first is the affirmative one
  bool error = false;                // a one-button box is an error box, else a warning box
  std::size_t default_button = 0;
};

struct MessageBoxAnswer {
  bool chosen = false;  // a button was chosen
  int index = 0;        // which one (with `chosen`), else what the program reported
  friend bool operator==(const MessageBoxAnswer&, const MessageBoxAnswer&) = default;
};

// One dialog program's run: whether it could be started, its exit code (-1
// when a signal ended it) and its standard output.
struct DialogRun {
  bool started = false;
  int exit_code = -1;
  std::string standard_output;
};

// Runs a dialog program (searched on PATH) with the environment every child
// of the program gets, and waits for it.
[[nodiscard]] DialogRun run_dialog(const std::string& program, const std::vector<std::string>& arguments);

// Replaces each character that could hide or reorder what a dialog says
// (control characters, bidirectional marks, overrides and isolates) by U+FFFD,
// so that a name chosen by someone else reads as what it is.
[[nodiscard]] std::string clean_dialog_text(std::string_view text);

// Shows the box and blocks until the dialog program ends; (false, 0) when
// none could be started.
[[nodiscard]] MessageBoxAnswer show_message_box(const NativeMessageBox& box);

}  // namespace quarn_zeph::main
