#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quarn_project_registry/errors.hpp"

// The error value of every fallible project operation: one base error with
// context layers around it. Callers tell failures apart only by the kinds
// below (found through every context layer), never by the texts, which go
// to the log or to a display of an error the caller does not recognise.
namespace quarn_projects {

using quarn_project_registry::IoFailure;
using quarn_project_registry::RegistryError;
using quarn_project_registry::SqliteFailure;

// Why a folder may not become a registered project.
enum class ProjectFolderProblem : unsigned char { ProtectedLocation = 0, NotAProject = 1, InsufficientPermissions = 2 };
std::string_view project_folder_problem_text(ProjectFolderProblem error);

// The removed-projects list (excludedProjectFolders) could not be used.
struct RemovedListUnavailable {
  static constexpr std::string_view kText = "the removed-projects list is unavailable";
};

// A fault of the JSON reader, with its position when it has one.
struct JsonFailure {
  std::string description;
  std::string text() const { return description; }
};

// An English message fixed by the operation that raised it.
struct Message {
  std::string text;
};

class ChainedError {
 public:
  using Base = std::variant<Message, RegistryError, ProjectFolderProblem, RemovedListUnavailable, SqliteFailure, IoFailure,
                            JsonFailure>;

  explicit ChainedError(Base base) : base_(std::move(base)) {}
  static ChainedError message(std::string text) { return ChainedError(Message{std::move(text)}); }

  // Wraps the error in a context layer with `text`.
  ChainedError context(std::string text) &&;

  // The outermost element's text.
  std::string text() const;
  // The text, then ": " and the text of every cause down the chain.
  std::string full_text() const;

  // The kind test: looks through every context layer to the base error.
  template <typename Kind>
  const Kind* find() const {
    return std::get_if<Kind>(&base_);
  }
  const Base& base() const { return base_; }

 private:
  Base base_;
  std::vector<std::string> layers_;  // innermost first
};

// Writes "<what>: <full text>" (redacted) to the log, when logging is on.
void log_error(std::string_view what, const ChainedError& error);
// Logs the failure of the removed-projects list and replaces it with
// RemovedListUnavailable.
ChainedError removed_list_unavailable(std::string_view what, const ChainedError& error);

}  // namespace quarn_projects
