#include <algorithm>

#include "http_headers.hpp"
#include "log_targets.hpp"
#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "foundation/log.hpp"
#include "quarn_download_integrity/integrity.hpp"
#include "quarn_installs/file_names.hpp"
#include "quarn_installs/probe.hpp"
#include "quarn_installs/seam.hpp"
#include "quarn_releases/manifest_url.hpp"
#include "text.hpp"

namespace quarn_installs {
namespace {

namespace integrity = quarn_download_integrity;

constexpr foundation::log::Target kLogTarget = log_targets::kDownloads;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

RangeSupport range_support_of(const std::vector<quarn_net::Header>& headers) {
  const auto accept = header(headers, "accept-ranges");
  if (!accept || foundation::ascii_iequals(trimmed(*accept), "none")) return RangeSupport::NotAdvertised;
  return RangeSupport::Advertised;
}

std::optional<std::string> disposition_name_of(const std::vector<quarn_net::Header>& headers) {
  const auto disposition = header(headers, "content-disposition");
  if (!disposition) return std::nullopt;
  return parse_content_disposition(*disposition);
}

// Written once the source is chosen, so that a log shows which downloads
// rest on a weak digest or on nothing at all. Checksums are always checked
// (the feature flag switches nothing off), so the lines never depend on it.
void log_integrity_note(const DownloadArtifact& artifact, std::string_view chosen_url) {
  const std::string host = quarn_releases::manifest_url::host_for_log(chosen_url);
  const std::string checksum = trimmed(artifact.integrity.value_or(""));
  if (!checksum.empty()) {
    const auto named = integrity::parse_integrity(checksum);
    const std::string algorithm = named ? std::string(integrity::algorithm_name(*named)) : "md5";
    if (integrity::normalize_expected_digest(checksum, algorithm)) {
      if (algorithm == "md5" || algorithm == "sha1")
        install_seam::log("info", "[download-integrity] weak-digest algorithm=" + algorithm + " host=" + host);
      return;
    }
  }
  if (artifact.size_bytes && *artifact.size_bytes != 0) return;
  install_seam::log("info", "[download-integrity] unverified-artifact host=" + host);
}

}  // namespace

std::optional<std::string> advertised_checksum(const std::vector<quarn_net::Header>& headers) {
  if (const auto goog = header(headers, "x-goog-hash")) {
    std::string_view rest = *goog;
    while (true) {
      const auto comma = rest.find(',');
      const std::string piece = trimmed(rest.substr(0, comma));
      if (piece.starts_with("md5=")) {
        auto hex = integrity::normalize_expected_digest(std::string_view(piece).substr(4), "md5");
        if (!hex) return std::nullopt;
        return foundation::ascii_lowercase(*hex);
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
  }
  if (const auto etag = header(headers, "etag")) {
    const std::string value = trimmed(*etag);
    if (value.size() == 34 && value.front() == '"' && value.back() == '"' &&
        std::all_of(value.begin() + 1, value.end() - 1, foundation::is_hex_digit))
      return foundation::ascii_lowercase(value.substr(1, 32));
  }
  return std::nullopt;
}

std::optional<ProbeInfo> probe_source(std::string_view url, std::chrono::milliseconds timeout) {
  if (quarn_releases::manifest_url::is_file_url(url)) return std::nullopt;
  quarn_net::Request request;
  request.method = "HEAD";
  request.url = std::string(url);
  request.timeout = timeout;
  const auto response = quarn_net::send(std::move(request));
  if (!response || !is_success(response->status)) return std::nullopt;
  ProbeInfo info;
  info.range_support = range_support_of(response->headers);
  info.validator = validator_of(response->headers);
  info.content_length = response->content_length;
  info.final_url = response->final_url;
  info.disposition_name = disposition_name_of(response->headers);
  info.advertised_checksum = advertised_checksum(response->headers);
  return info;
}

ProbedSource choose_reachable_source(const DownloadArtifact& artifact, std::chrono::milliseconds timeout) {
  ProbedSource chosen{artifact.url, {}};
  if (auto probe = probe_source(artifact.url, timeout)) {
    chosen.probe = std::move(*probe);
  } else if (artifact.fallback_url && *artifact.fallback_url != artifact.url) {
    chosen.url = *artifact.fallback_url;
    if (auto fallback = probe_source(*artifact.fallback_url, timeout)) {
      foundation::log::info(kLogTarget,
                            "download source: primary source failed its availability probe; falling back to the "
                            "original source");
      chosen.probe = std::move(*fallback);
    } else {
      foundation::log::info(kLogTarget,
                            "download source: both the custom and the original source failed their availability "
                            "probes; attempting the original source");
    }
  }
  log_integrity_note(artifact, chosen.url);
  return chosen;
}

ProbeInfo complete_probe_for_naming(const DownloadArtifact& artifact, std::string_view seed, std::string_view chosen_url,
                                    ProbeInfo probe, std::chrono::milliseconds timeout) {
  if (probe.final_url || !needs_better_name(artifact, seed) || quarn_releases::manifest_url::is_file_url(chosen_url)) return probe;
  quarn_net::Request request;
  request.method = "GET";
  request.url = std::string(chosen_url);
  request.timeout = timeout;
  // Only the head is wanted: the answer is dropped unread, which ends the
  // transfer.
  const auto response = quarn_net::send_streaming(std::move(request));
  if (!response || !is_success(response->status)) return probe;
  probe.final_url = response->final_url;
  probe.disposition_name = disposition_name_of(response->headers);
  return probe;
}

}  // namespace quarn_installs
