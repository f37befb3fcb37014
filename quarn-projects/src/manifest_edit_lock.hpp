#pragma once

#include <filesystem>
#include <string>

// Edits of one package manifest made in this process run one at a time: each
// is a read, a change and a write, and two of them overlapping would let the
// later write drop the earlier edit.
namespace quarn_projects::project_manifest::detail {

class ManifestEditLock {
 public:
  explicit ManifestEditLock(const std::filesystem::path& manifest);
  ~ManifestEditLock();
  ManifestEditLock(const ManifestEditLock&) = delete;
  ManifestEditLock& operator=(const ManifestEditLock&) = delete;

 private:
  std::string key_;
};

}  // namespace quarn_projects::project_manifest::detail
