#include "quarn_launch/errors.hpp"

#include <cstring>

#include "foundation/log.hpp"
#include "quarn_i18n/i18n.hpp"
#include "foundation/debug_text.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_launch {
namespace {

using Kind = LaunchError::Kind;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::ProjectPathMissing: return "ProjectPathMissing";
    case Kind::ProjectPathProtected: return "ProjectPathProtected";
    case Kind::ProjectPathInvalid: return "ProjectPathInvalid";
    case Kind::ProjectFolderUnreadable: return "ProjectFolderUnreadable";
    case Kind::RevealTargetMissing: return "RevealTargetMissing";
    case Kind::ConnectedEditorRefusedOpen: return "ConnectedEditorRefusedOpen";
    case Kind::ProjectAlreadyOpen: return "ProjectAlreadyOpen";
    case Kind::EditorFilesMissing: return "EditorFilesMissing";
    case Kind::EditorInstallDamaged: return "EditorInstallDamaged";
    case Kind::CreatePathExists: return "CreatePathExists";
    case Kind::CreateLocationNotWritable: return "CreateLocationNotWritable";
    case Kind::CreateWithheldByAgentPreview: return "CreateWithheldByAgentPreview";
    case Kind::EditorSpawnFailed: return "EditorSpawnFailed";
  }
  return "LaunchError";
}

// The kinds that have a code, in the order they are tested.
struct Coded {
  Kind kind;
  const char* code;
};
constexpr Coded kCoded[] = {
    {Kind::ProjectPathMissing, "project-path-missing"},
    {Kind::ProjectAlreadyOpen, "project-already-open"},
    {Kind::ProjectPathProtected, "project-path-protected"},
    {Kind::ProjectFolderUnreadable, "project-folder-unreadable"},
    {Kind::ProjectPathInvalid, "project-path-invalid"},
    {Kind::EditorInstallDamaged, "editor-install-damaged"},
};

const Coded* coded_kind(const Failure& failure) {
  const LaunchError* error = failure.launch_error();
  if (error == nullptr) return nullptr;
  for (const Coded& coded : kCoded) {
    if (coded.kind == error->kind) return &coded;
  }
  return nullptr;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

std::string LaunchError::message() const {
  switch (kind) {
    case Kind::ProjectPathMissing:
      return quarn_i18n::translate_with_args("project:ERROR_PROJECT_PATH_NOT_FOUND", {{"path", path}});
    case Kind::ProjectPathProtected: return quarn_i18n::translate("project:ERROR_PROJECT_PATH_IN_PROTECTED_LOCATION");
    case Kind::ProjectPathInvalid:
      return quarn_i18n::translate_with_args("project:ERROR_INVALID_PROJECT_PATH", {{"path", path}});
    case Kind::ProjectFolderUnreadable: return quarn_i18n::translate("project:ERROR_PROJECT_INSUFFICIENT_PERMISSIONS");
    case Kind::RevealTargetMissing: return "the path to reveal does not exist";
    case Kind::ConnectedEditorRefusedOpen: return "no connected editor accepted the project open";
    case Kind::ProjectAlreadyOpen: return quarn_i18n::translate("project:ERROR_PROJECT_ALREADY_OPEN");
    case Kind::EditorFilesMissing: return "editor executable not found at " + exec;
    case Kind::EditorInstallDamaged: return install_damaged_text(version, located);
    case Kind::CreatePathExists: return "the project folder already exists";
    case Kind::CreateLocationNotWritable: return "the project location is not writable";
    case Kind::CreateWithheldByAgentPreview: return "davad-ozadova held the create back";
    case Kind::EditorSpawnFailed: return "failed to launch " + exec;
  }
  return std::string(kind_name(kind));
}

std::string LaunchError::debug() const {
  const std::string name(kind_name(kind));
  switch (kind) {
    case Kind::ProjectPathMissing:
    case Kind::ProjectPathInvalid: return name + " { path: " + foundation::debug_quoted(path) + " }";
    case Kind::EditorFilesMissing: return name + " { exec: " + foundation::debug_quoted(exec) + " }";
    case Kind::EditorInstallDamaged:
      return name + " { version: " + foundation::debug_quoted(version) + ", located: " + (located ? "true" : "false") + " }";
    case Kind::EditorSpawnFailed: return name + " { exec: " + foundation::debug_quoted(exec) + ", source: " + os_error_text(source) + " }";
    default: return name;
  }
}

std::optional<std::string> LaunchError::code(const Failure& failure) {
  const Coded* coded = coded_kind(failure);
  if (coded == nullptr) return std::nullopt;
  return std::string(coded->code);
}

Failure Failure::of(LaunchError error) {
  Failure failure;
  failure.error = std::move(error);
  return failure;
}

Failure Failure::plain(std::string message, std::optional<std::error_code> cause) {
  Failure failure;
  failure.message = std::move(message);
  failure.cause = cause;
  return failure;
}

Failure&& Failure::with_context(std::string text) && {
  context.insert(context.begin(), std::move(text));
  return std::move(*this);
}

std::string Failure::text() const {
  if (!context.empty()) return context.front();
  return error ? error->message() : message;
}

std::string Failure::alternate() const {
  std::string out;
  auto add = [&](const std::string& part) {
    if (!out.empty()) out += ": ";
    out += part;
  };
  for (const std::string& layer : context) add(layer);
  if (error) {
    add(error->message());
    if (error->kind == Kind::EditorSpawnFailed) add(os_error_text(error->source));
  } else {
    add(message);
    if (cause) add(os_error_text(*cause));
  }
  return out;
}

std::optional<std::string> open_error_text(const Failure& failure) {
  if (coded_kind(failure) == nullptr) return std::nullopt;
  return failure.error->message();
}

std::string install_damaged_text(std::string_view version, bool located) {
  return quarn_i18n::translate_with_args(
      located ? "project:ERROR_EDITOR_INSTALL_DAMAGED_LOCATED" : "project:ERROR_EDITOR_INSTALL_DAMAGED",
      {{"editorVersion", version}});
}

void log_refused_launch(const Failure& failure, std::string_view launch_kind, std::source_location where) {
  if (!foundation::log::enabled(foundation::log::Level::Warn)) return;
  const std::optional<std::string> coded = LaunchError::code(failure);
  const std::string detail = coded ? *coded : quarn_store::redact(failure.alternate());
  foundation::log::warn(foundation::log::Target::of_source(where),
                        "open_known_project: refused a " + std::string(launch_kind) + " launch: " + detail);
}

}  // namespace quarn_launch
