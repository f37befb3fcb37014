#pragma once

#include <string>

// Why a running editor's request to open a project failed before any editor
// was started. Four separate types, so that callers tell them apart by type
// (the editor is answered differently when several editors match).
namespace quarn_editor_version {

// What every open-request error offers once boxed: its message (looked up in
// the current language each time it is shown), its debug form, and no
// underlying cause.
class ProjectOpenError {
 public:
  virtual ~ProjectOpenError() = default;
  [[nodiscard]] virtual std::string message() const = 0;
  [[nodiscard]] virtual std::string debug() const = 0;
  [[nodiscard]] const ProjectOpenError* source() const { return nullptr; }
};

struct NoEditorForOpen final : ProjectOpenError {
  explicit NoEditorForOpen(bool is_ambiguous) : ambiguous(is_ambiguous) {}
  bool ambiguous = false;  // several editors matched, rather than none
  std::string message() const override;
  std::string debug() const override;
};

struct UnlistedOpenDeclined final : ProjectOpenError {
  std::string message() const override;
  std::string debug() const override;
};

struct ProjectPathMissing final : ProjectOpenError {
  explicit ProjectPathMissing(std::string missing_path) : path(std::move(missing_path)) {}
  std::string path;
  std::string message() const override;
  std::string debug() const override;
};

struct ProjectPathInvalid final : ProjectOpenError {
  explicit ProjectPathInvalid(std::string invalid_path) : path(std::move(invalid_path)) {}
  std::string path;
  std::string message() const override;
  std::string debug() const override;
};

}  // namespace quarn_editor_version
