#include <cmath>
#include <limits>
#include <variant>

#include "quarn_installs/queue.hpp"

namespace quarn_installs {

DownloadPart DownloadPart::from_artifact(const DownloadArtifact& artifact, const DownloadRequest& request,
                                         std::string name) {
  DownloadPart part;
  part.name = std::move(name);
  part.size = artifact.size_bytes;
  part.total_bytes = artifact.size_bytes;
  part.artifact = artifact;
  if (artifact.module_id) {
    part.component = PartComponent::Module;
  } else if (std::holds_alternative<TemplateRequest>(request)) {
    part.component = PartComponent::Template;
  } else {
    part.component = PartComponent::EditorApplication;
  }
  return part;
}

namespace downloads {

namespace {

double part_progress(const DownloadPart& part) {
  switch (part.state.kind) {
    case DownloadStateKind::Downloaded:
    case DownloadStateKind::Installing:
    case DownloadStateKind::Installed:
      return 100.0;
    case DownloadStateKind::Failed:
      if (part.failed_after_transfer && part.component != PartComponent::Template) return 100.0;
      break;
    default:
      break;
  }
  if (part.total_bytes && *part.total_bytes != 0) {
    const double percent = static_cast<double>(part.received_bytes) / static_cast<double>(*part.total_bytes) * 100.0;
    return percent > 100.0 ? 100.0 : percent;
  }
  return 0.0;
}

}  // namespace

std::uint32_t overall_percent(const std::vector<DownloadPart>& parts) {
  if (parts.empty()) return 0;
  double sum = 0.0;
  std::size_t sized = 0;
  for (const auto& part : parts) {
    if (!part.size) continue;
    sum += static_cast<double>(*part.size);
    if (*part.size != 0) ++sized;
  }
  double weighted = 0.0;
  for (const auto& part : parts) {
    double weight = 1.0;
    if (sum > 0.0) {
      const double w = static_cast<double>(part.size.value_or(0)) / sum * static_cast<double>(sized);
      if (w != 0.0) weight = w;
    }
    weighted += weight * part_progress(part);
  }
  const double percent = std::round(weighted / static_cast<double>(parts.size()));
  if (percent <= 0.0) return 0;
  if (percent >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(percent);
}

}  // namespace downloads
}  // namespace quarn_installs
