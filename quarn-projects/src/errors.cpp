#include "quarn_projects/errors.hpp"

#include "log_lines.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_projects {
namespace {

struct BaseText {
  std::string operator()(const Message& m) const { return m.text; }
  std::string operator()(const RegistryError& e) const { return e.text(); }
  std::string operator()(ProjectFolderProblem e) const { return std::string(project_folder_problem_text(e)); }
  std::string operator()(const RemovedListUnavailable&) const { return std::string(RemovedListUnavailable::kText); }
  std::string operator()(const SqliteFailure& f) const { return f.text(); }
  std::string operator()(const IoFailure& f) const { return f.text(); }
  std::string operator()(const JsonFailure& f) const { return f.text(); }
};

// The base error's text followed by its own causes.
struct BaseChain {
  std::string operator()(const RegistryError& e) const { return e.full_text(); }
  std::string operator()(const SqliteFailure& f) const { return f.text() + ": " + f.code_text(); }
  template <typename Other>
  std::string operator()(const Other& other) const {
    return BaseText{}(other);
  }
};

}  // namespace

std::string_view project_folder_problem_text(ProjectFolderProblem error) {
  switch (error) {
    case ProjectFolderProblem::ProtectedLocation:
      return "the folder is a protected system location";
    case ProjectFolderProblem::NotAProject:
      return "the folder is not a Vorna project";
    case ProjectFolderProblem::InsufficientPermissions:
      return "the project folder cannot be read";
  }
  return "the folder is not a Vorna project";
}

ChainedError ChainedError::context(std::string text) && {
  layers_.push_back(std::move(text));
  return std::move(*this);
}

std::string ChainedError::text() const {
  if (!layers_.empty()) return layers_.back();
  return std::visit(BaseText{}, base_);
}

std::string ChainedError::full_text() const {
  std::string out;
  for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
    out += *layer;
    out += ": ";
  }
  return out + std::visit(BaseChain{}, base_);
}

void log_error(std::string_view what, const ChainedError& error) {
  if (!detail::logging_on()) return;
  detail::write_log(detail::kProjectsTarget,
                    std::string(what) + ": " + quarn_store::redact(error.full_text()));
}

ChainedError removed_list_unavailable(std::string_view what, const ChainedError& error) {
  log_error(what, error);
  return ChainedError(RemovedListUnavailable{});
}

}  // namespace quarn_projects
