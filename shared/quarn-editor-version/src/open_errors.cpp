#include "quarn_editor_version/open_errors.hpp"

#include "foundation/debug_text.hpp"
#include "quarn_i18n/i18n.hpp"

namespace quarn_editor_version {

std::string NoEditorForOpen::message() const {
  return ambiguous ? "several installed editors match the project's version"
                   : "no installed editor matches the project's version";
}

std::string NoEditorForOpen::debug() const {
  return std::string("NoEditorForOpen { ambiguous: ") + (ambiguous ? "true" : "false") + " }";
}

std::string UnlistedOpenDeclined::message() const {
  return "the user did not confirm opening a folder the Quarn has not registered";
}

std::string UnlistedOpenDeclined::debug() const { return "UnlistedOpenDeclined"; }

std::string ProjectPathMissing::message() const {
  return quarn_i18n::translate_with_args("project:ERROR_PROJECT_PATH_NOT_FOUND", {{"path", path}});
}

std::string ProjectPathMissing::debug() const {
  return "ProjectPathMissing { path: " + foundation::debug_quoted(path) + " }";
}

std::string ProjectPathInvalid::message() const {
  return quarn_i18n::translate_with_args("project:ERROR_INVALID_PROJECT_PATH", {{"path", path}});
}

std::string ProjectPathInvalid::debug() const {
  return "ProjectPathInvalid { path: " + foundation::debug_quoted(path) + " }";
}

}  // namespace quarn_editor_version
