#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quarn_testing {

struct TestCertificate {
  std::filesystem::path certificate_file;  // PEM, self-signed, also the CA to trust
  std::filesystem::path key_file;          // PEM
};

// Makes a self-signed certificate with the openssl command for the given
// names (DNS names and IP addresses), valid for a day.
TestCertificate make_test_certificate(const std::filesystem::path& folder,
                                      const std::vector<std::string>& names = {"localhost", "127.0.0.1", "127.0.0.2"});

}  // namespace quarn_testing
