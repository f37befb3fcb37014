#include <filesystem>
#include <string>

#include "foundation/utf8.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_zeph/message_box.hpp"
#include "quarn_zeph/seam.hpp"

namespace quarn_zeph::seam {
namespace {

// The folder's own name, or the whole path when it ends in a root, "." or "..".
std::string project_title(std::string_view path) {
  const std::filesystem::path as_path{std::string(path)};
  const std::filesystem::path last = as_path.filename();
  if (last.empty() || last == "." || last == "..") return std::string(path);
  return foundation::lossy_utf8_per_subpart(last.native());
}

}  // namespace

bool confirm_open_unlisted_project(std::string_view path) {
  const std::string title = main::clean_dialog_text(project_title(path));
  const std::string shown_path = main::clean_dialog_text(path);
  main::NativeMessageBox box;
  box.title = quarn_i18n::translate_with_args("project:OPEN_PROJECT", {{"projectTitle", title}});
  box.text = quarn_i18n::translate_with_args("project:OPEN_UNLISTED_PROJECT_REQUEST", {{"path", shown_path}});
  box.buttons = {quarn_i18n::translate("project:OPEN"), quarn_i18n::translate("common:CANCEL")};
  box.default_button = 1;
  const main::MessageBoxAnswer answer = main::show_message_box(box);
  return answer.chosen && answer.index == 0;
}

}  // namespace quarn_zeph::seam
