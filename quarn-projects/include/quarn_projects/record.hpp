#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_projects/errors.hpp"
#include "quarn_store/json.hpp"

// The project record: the stored JSON object of a registry row, edited key
// by key by the writing operations, and the typed, read-only snapshot that
// loading builds from it for the rest of the program.
namespace quarn_projects {

// Fields in declaration order; the JSON keys are the field names.
struct Project {
  std::string title;
  std::string path;
  std::optional<std::int64_t> lastModified;
  std::optional<std::string> version;
  std::optional<std::string> changeset;
  std::optional<std::string> architecture;
  bool isFavorite = false;
  bool cloudEnabled = false;
  std::optional<std::string> cloudProjectId;
  std::optional<std::string> organizationId;
  std::optional<std::string> buildTarget;
  std::optional<std::string> renderPipeline;
  std::optional<std::string> vcsProvider;
  std::optional<std::string> organizationName;
  std::optional<std::string> repositoryName;
  std::optional<std::string> sourceControlStream;
  std::optional<std::string> sourceControlDepot;
  std::optional<std::string> sourceControlDepotPath;
  std::vector<std::string> asTemplateSrc;
  std::optional<std::string> projectPathInsideRepository;
  bool hasCustomDisplayName = false;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> projectName;

  bool operator==(const Project&) const = default;
};

inline constexpr std::size_t kProjectFieldCount = 23;

enum class RecordError : unsigned char { InvalidType, InvalidLength };

// An object always reads; an array of at most 23 elements reads by
// position; anything else is refused. Values of a wrong type become the
// field's fallback, silently.
std::expected<Project, RecordError> read_project_record(quarn_store::Json value);

// The lenient field rules.
std::string lenient_text(const quarn_store::Json& value);
std::optional<std::string> lenient_optional_text(const quarn_store::Json& value);
bool lenient_flag(const quarn_store::Json& value);
std::optional<std::int64_t> lenient_epoch_millis(const quarn_store::Json& value);
std::vector<std::string> lenient_text_list(const quarn_store::Json& value);
std::optional<std::vector<std::string>> lenient_optional_text_list(const quarn_store::Json& value);

// Whether a stored record carries both cloud ids.
bool record_has_cloud_link(const quarn_store::Json& record);

// Records that the custom template `template_id` was made from the
// project: true when the row was written, false when there is no row.
std::expected<bool, ChainedError> add_template_source(std::string_view project_path, std::string_view template_id);
// Takes the ids out of every record; true when a row changed.
std::expected<bool, ChainedError> clear_template_sources(const std::vector<std::string>& template_ids);

}  // namespace quarn_projects
