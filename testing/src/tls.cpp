#include "quarn_testing/tls.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include "foundation_testing/child_process.hpp"

namespace quarn_testing {

TestCertificate make_test_certificate(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  TestCertificate made{folder / "test-cert.pem", folder / "test-key.pem"};
  std::string alt;
  for (const auto& name : names) {
    in_addr ignored{};
    alt += (alt.empty() ? "subjectAltName=" : ",") +
           std::string(inet_pton(AF_INET, name.c_str(), &ignored) == 1 ? "IP:" : "DNS:") + name;
  }
  const auto result = foundation_testing::run_child({.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                                          "/CN=" + names.front(), "-addext", alt, "-addext",
                                          "basicConstraints=critical,CA:TRUE", "-keyout", made.key_file.string(),
                                          "-out", made.certificate_file.string()}});
  if (!result.exited_with(0)) throw std::runtime_error("openssl could not make a test certificate: " + result.err);
  return made;
}

}  // namespace quarn_testing
