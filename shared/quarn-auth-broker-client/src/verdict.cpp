#include <cstdio>

#include "foundation/utf8.hpp"

#include "quarn_auth_broker_client/linux_peer.hpp"

namespace quarn_auth_broker_client {

namespace {

void append_control(std::string& out, char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out += buf;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A byte that starts no valid sequence decodes as U+FFFD of length one and is
// copied as it is: no UTF-8 reader takes it for a quote, a backslash, a space
// or a control character, so only real ones are escaped.
std::string quoted_reason(std::string_view reason) {
  std::string out = "\"";
  for (std::size_t i = 0; i < reason.size();) {
    const auto [c, len] = foundation::decode_utf8_at(reason, i);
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
    const auto [c, len] = foundation::decode_utf8_at(product, i);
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
