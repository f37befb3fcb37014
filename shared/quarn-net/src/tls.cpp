#include "tls.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "log.hpp"
#include "quarn_net/net.hpp"
#include "quarn_proc/os_error.hpp"

namespace quarn_net {
namespace {

std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

struct TlsConfig {
  std::vector<X509*> extra;  // owned for the life of the process
  bool no_verifier = false;
};

std::vector<X509*> to_x509(const std::vector<std::vector<unsigned char>>& ders) {
  std::vector<X509*> result;
  for (const auto& der : ders) {
    const unsigned char* p = der.data();
    if (X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()))) result.push_back(cert);
  }
  return result;
}

const TlsConfig& tls_config() {
  // Never destroyed: transfers on other threads may still read the roots
  // while the process exits, and the certificates stay reachable to the end.
  static const TlsConfig& config = *new TlsConfig([] {
    TlsConfig built;
    const auto roots = extra_ca_roots();
    // The system roots come from curl's own CA bundle; make sure one exists.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* bundle = info->cainfo;
    if (bundle == nullptr || std::ifstream(bundle).fail()) {
      const char* folder = info->capath;
      if (folder == nullptr || std::ifstream(folder).fail()) {
        built.no_verifier = true;
        net_log("proxy: ERROR no OS certificate verifier, HTTPS will fail: " +
                redact_text(std::string("no certificate bundle at ") + (bundle ? bundle : "(none)")));
      }
    }
    if (!roots.empty()) {
      // A root the verifier refuses makes the whole set unusable: fall back to the system's roots alone.
      X509_STORE* probe = X509_STORE_new();
      auto certs = to_x509(roots);
      std::string rejected;
      if (certs.size() != roots.size()) rejected = "a certificate could not be decoded";
      for (X509* cert : certs)
        if (rejected.empty() && X509_STORE_add_cert(probe, cert) != 1) rejected = openssl_error_text();
      X509_STORE_free(probe);
      if (rejected.empty()) {
        built.extra = std::move(certs);
      } else {
        for (X509* cert : certs) X509_free(cert);
        net_log("proxy: WARN NODE_EXTRA_CA_CERTS roots rejected by the OS verifier, using the OS roots alone: " +
                redact_text(rejected));
      }
    }
    return built;
  }());
  return config;
}

CURLcode add_roots(CURL*, void* ssl_ctx, void* opaque) {
  const auto* config = static_cast<const TlsConfig*>(opaque);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* cert : config->extra) X509_STORE_add_cert(store, cert);
  ERR_clear_error();  // a root already present is not an error
  return CURLE_OK;
}

}  // namespace

std::optional<std::vector<unsigned char>> read_extra_ca_file(const std::string& log_label) {
  const char* path = std::getenv("NODE_EXTRA_CA_CERTS");
  if (path == nullptr || path[0] == '\0') return std::nullopt;
  // Plain reads, so that a folder or a failing disk is reported as unreadable
  // rather than taken for an empty bundle.
  std::vector<unsigned char> bytes;
  int error = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    unsigned char chunk[65536];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
  }
  if (error != 0) {
    net_log(log_label + ": WARN could not read NODE_EXTRA_CA_CERTS (" + redact_text(path) +
            "): " + redact_text(quarn_proc::os_error_text(error)));
    return std::nullopt;
  }
  return bytes;
}

std::vector<std::vector<unsigned char>> extra_ca_roots() {
  const auto bytes = read_extra_ca_file("proxy");
  if (!bytes) return {};
  BIO* bio = BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size()));
  std::vector<std::vector<unsigned char>> roots;
  std::string invalid;
  bool any_block = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
      const unsigned long code = ERR_peek_last_error();
      if (ERR_GET_REASON(code) != PEM_R_NO_START_LINE || !any_block) {
        if (ERR_GET_REASON(code) != PEM_R_NO_START_LINE) invalid = openssl_error_text();
      }
      ERR_clear_error();
      break;
    }
    any_block = true;
    const std::string kind = name;
    if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE" || kind == "TRUSTED CERTIFICATE")
      roots.emplace_back(data, data + length);
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  if (!invalid.empty()) {
    net_log("proxy: WARN NODE_EXTRA_CA_CERTS is not a valid certificate bundle: " + redact_text(invalid));
    return {};
  }
  if (roots.empty()) {
    net_log("proxy: WARN NODE_EXTRA_CA_CERTS held no PEM certificates \u2014 ignoring");
    return {};
  }
  return roots;
}

void configure_tls(CURL* easy) {
  const TlsConfig& config = tls_config();
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.extra.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &add_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<TlsConfig*>(&config));
  }
}

}  // namespace quarn_net
