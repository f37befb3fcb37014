#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_installs/artifacts.hpp"
#include "quarn_net/net.hpp"

// What a file's server says about it before the transfer: byte ranges, the
// validator, the length, where redirects end, the proposed name and an
// advertised checksum. A probe never fails a download; what it cannot learn
// stays absent.
namespace quarn_installs {

// Every request of a probe ends after this long.
inline constexpr std::chrono::milliseconds kProbeTimeout{20000};

// One HEAD request. Nothing for a file URL, a failed request or a status
// outside 200..299.
std::optional<ProbeInfo> probe_source(std::string_view url, std::chrono::milliseconds timeout = kProbeTimeout);

// The lower-case hex MD5 a server advertises: the md5 piece of x-goog-hash,
// else an etag that is exactly a quoted 32-digit hex digest.
std::optional<std::string> advertised_checksum(const std::vector<quarn_net::Header>& headers);

// Probes the artifact's url, falling back to the catalog's own URL when the
// url does not answer, and logs how the finished file will be verified.
ProbedSource choose_reachable_source(const DownloadArtifact& artifact,
                                     std::chrono::milliseconds timeout = kProbeTimeout);

// When the probe learned nothing and the artifact still needs a better name,
// one GET (body unread) gives the final URL and the server's proposed name.
ProbeInfo complete_probe_for_naming(const DownloadArtifact& artifact, std::string_view seed, std::string_view chosen_url,
                                    ProbeInfo probe, std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace quarn_installs
