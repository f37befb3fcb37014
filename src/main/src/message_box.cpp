#include "quarn_zeph/message_box.hpp"

#include <sys/wait.h>

#include <chrono>

#include "quarn_proc/command.hpp"
#include "quarn_proc/probe.hpp"

namespace quarn_zeph::main {
namespace {

MessageBoxAnswer zenity_answer(int code) { return {code == 0, 0}; }

MessageBoxAnswer kdialog_answer(const NativeMessageBox& box, int code) {
  if (code == 0 && !box.buttons.empty()) return {true, 0};
  if (code == 1 && box.buttons.size() == 2) return {true, 1};
  return {false, code};
}

MessageBoxAnswer xmessage_answer(const NativeMessageBox& box, int code) {
  const int index = code - 101;
  if (index >= 0 && static_cast<std::size_t>(index) < box.buttons.size()) return {true, index};
  return {false, code};
}

std::vector<std::string> zenity_arguments(const NativeMessageBox& box) {
  std::vector<std::string> arguments;
  if (box.buttons.size() >= 2) {
    arguments = {"--question", "--ok-label=" + box.buttons[0], "--cancel-label=" + box.buttons[1]};
    if (box.default_button == 1) arguments.emplace_back("--default-cancel");
  } else if (box.buttons.size() == 1) {
    arguments = {box.error ? "--error" : "--warning", "--ok-label=" + box.buttons[0]};
  } else {
    arguments = {"--info"};
  }
  arguments.insert(arguments.end(), {"--no-markup", "--title=" + box.title, "--text=" + box.text});
  return arguments;
}

std::vector<std::string> kdialog_arguments(const NativeMessageBox& box) {
  std::vector<std::string> arguments = {"--title", box.title};
  if (box.buttons.size() >= 2) {
    arguments.insert(arguments.end(), {"--yes-label", box.buttons[0], "--no-label", box.buttons[1], "--warningyesno"});
  } else if (box.buttons.size() == 1) {
    arguments.insert(arguments.end(), {"--ok-label", box.buttons[0], box.error ? "--error" : "--sorry"});
  } else {
    arguments.emplace_back("--msgbox");
  }
  arguments.push_back(box.text);
  return arguments;
}

std::vector<std::string> xmessage_arguments(const NativeMessageBox& box) {
  std::string buttons;
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    if (i > 0) buttons += ",";
    buttons += box.buttons[i] + ":" + std::to_string(101 + i);
  }
  std::vector<std::string> arguments = {"-center", "-buttons", buttons};
  if (box.default_button < box.buttons.size()) arguments.insert(arguments.end(), {"-default", box.buttons[box.default_button]});
  arguments.push_back(box.title + "\n\n" + box.text);
  return arguments;
}

}  // namespace

DialogRun run_dialog(const std::string& program, const std::vector<std::string>& arguments) {
  quarn_proc::Command command(program);
  quarn_proc::prepare_child_command(command);
  for (const std::string& name : quarn_proc::scrubbed_variable_names()) command.env_remove(name);
  command.args(arguments);
  // A dialog waits for the user as long as it takes; the deadline only keeps
  // the arithmetic finite.
  const auto outcome =
      quarn_proc::run_with_timeout(command, std::chrono::steady_clock::now() + std::chrono::hours(24 * 365));
  if (!outcome.finished()) return {};
  const int status = outcome.output.status;
  return {true, WIFEXITED(status) ? WEXITSTATUS(status) : -1, outcome.output.standard_output};
}

MessageBoxAnswer show_message_box(const NativeMessageBox& box) {
  if (const DialogRun run = run_dialog("zenity", zenity_arguments(box)); run.started) return zenity_answer(run.exit_code);
  if (const DialogRun run = run_dialog("kdialog", kdialog_arguments(box)); run.started) return kdialog_answer(box, run.exit_code);
  if (const DialogRun run = run_dialog("xmessage", xmessage_arguments(box)); run.started)
    return xmessage_answer(box, run.exit_code);
  return {};
}

}  // namespace quarn_zeph::main
