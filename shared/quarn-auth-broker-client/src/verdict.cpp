#include <cstdio>

#include "quarn_auth_broker_client/linux_peer.hpp"

namespace quarn_auth_broker_client {

namespace {

void append_control(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

// Decodes one UTF-8 character at i; invalid bytes count as themselves.
char32_t next_char(std::string_view s, std::size_t& i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
  if (extra == 0) return c;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= s.size()) return c;
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string quoted_reason(std::string_view reason) {
  std::string out = "\"";
  for (std::size_t i = 0; i < reason.size();) {
    std::size_t len;
    char32_t c = next_char(reason, i, len);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (is_control(c)) append_control(out, c);
    else out.append(reason.substr(i, len));
    i += len;
  }
  return out + "\"";
}

std::string escaped_product(std::string_view product) {
  std::string out;
  for (std::size_t i = 0; i < product.size();) {
    std::size_t len;
    char32_t c = next_char(product, i, len);
    if (c == ' ') out += "\\x20";
    else if (is_control(c)) append_control(out, c);
    else out.append(product.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

std::string_view verdict_word(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::Signed: return "signed";
    case VerdictKind::Unsigned: return "unsigned";
    case VerdictKind::Invalid: return "invalid";
    case VerdictKind::UnknownKey: return "unknown-key";
    case VerdictKind::RevokedKey: return "revoked-key";
    case VerdictKind::Unverifiable: return "unverifiable";
  }
  return "unverifiable";
}

std::string verdict_text(const PeerVerdict& v) {
  std::string out = "verdict=" + std::string(verdict_word(v.kind));
  if (!v.reason.empty()) out += " reason=" + quoted_reason(v.reason);
  if (v.key) out += " key=" + *v.key;
  if (v.product) out += " product=" + escaped_product(*v.product);
  if (v.mechanism == PinMechanism::Pidfd) out += " mechanism=pidfd";
  if (v.mechanism == PinMechanism::StartTime) out += " mechanism=starttime";
  if (v.maps.state == MapsOutcome::State::Pass) out += " maps=pass";
  if (v.maps.state == MapsOutcome::State::Fail) out += " maps=fail:" + v.maps.reason;
  return out;
}

std::string decision_text(const TrustDecision& d) {
  std::string_view anchor = d.anchor == TrustAnchor::RootProvisioned ? "root-provisioned"
                            : d.anchor == TrustAnchor::Signature     ? "signature"
                                                                      : "none";
  return "anchor=" + std::string(anchor) + " " + verdict_text(d.verdict) +
         " wouldTrust=" + (d.would_trust ? "true" : "false");
}

namespace linux_peer {

PeerVerdict verdict_from_signature(const ExecutableSignatureVerdict& s, PinMechanism mechanism) {
  using Kind = ExecutableSignatureVerdict::Kind;
  PeerVerdict v;
  v.mechanism = mechanism;
  switch (s.kind) {
    case Kind::Signed: {
      v.kind = VerdictKind::Signed;
      std::string hex;
      for (auto byte : s.key_id) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", byte);
        hex += buf;
      }
      v.key = hex;
      v.product = s.payload ? s.payload->attribute("product").value_or("") : std::string();
      break;
    }
    case Kind::Unsigned: v.kind = VerdictKind::Unsigned; break;
    case Kind::Invalid:
      v.kind = VerdictKind::Invalid;
      if (s.invalid_reason == ExecutableSignatureVerdict::InvalidReason::SignatureMismatch)
        v.reason = "the signature does not match the file";
      else if (s.invalid_reason == ExecutableSignatureVerdict::InvalidReason::ProductNotAllowed)
        v.reason = "the signing key may not sign this product";
      else
        v.reason = s.detail;
      break;
    case Kind::UnknownKey: v.kind = VerdictKind::UnknownKey; break;
    case Kind::RevokedKey: v.kind = VerdictKind::RevokedKey; break;
    case Kind::TooLarge: v.kind = VerdictKind::Unverifiable; v.reason = "too-large"; break;
    case Kind::Unreadable: v.kind = VerdictKind::Unverifiable; v.reason = "unreadable"; break;
  }
  return v;
}

}  // namespace linux_peer
}  // namespace quarn_auth_broker_client
