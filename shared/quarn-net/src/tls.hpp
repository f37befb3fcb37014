#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn_net {

// Certificates (DER) named by NODE_EXTRA_CA_CERTS, trusted beside the system's roots.
std::vector<std::vector<unsigned char>> extra_ca_roots();
std::optional<std::vector<unsigned char>> read_extra_ca_file(const std::string& log_label);

// Points a transfer at the process-wide TLS configuration (built once).
void configure_tls(CURL* easy);

}  // namespace quarn_net
