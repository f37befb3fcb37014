#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The small records that travel between the steps of one download.
namespace quarn_installs {

// One file to fetch (editor, module or template archive).
struct DownloadArtifact {
  std::optional<std::uint64_t> size_bytes;
  std::string url;                          // as chosen by the download source
  std::optional<std::string> fallback_url;  // the catalog's own URL when it differs
  std::optional<std::string> integrity;     // untrimmed; absent when blank
  std::optional<std::string> module_id;
  std::optional<std::string> file_name;     // only when the default name collided
  std::optional<std::string> manifest_dir;  // local custom manifest the file is copied from
  friend bool operator==(const DownloadArtifact&, const DownloadArtifact&) = default;
};

enum class RangeSupport : std::uint8_t { Advertised = 0, NotAdvertised = 1, Unknown = 2 };

// What one probe of the source learned.
struct ProbeInfo {
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> validator;  // etag, else last-modified, stored exactly
  std::optional<std::string> final_url;
  std::optional<std::string> disposition_name;
  std::optional<std::string> advertised_checksum;
  RangeSupport range_support = RangeSupport::Unknown;
  friend bool operator==(const ProbeInfo&, const ProbeInfo&) = default;
};

struct ProbedSource {
  std::string url;
  ProbeInfo probe;
};

}  // namespace quarn_installs
