#include "quarn_net/child_proxy.hpp"

#include <algorithm>

#include "log.hpp"
#include "proxy_inputs.hpp"
#include "foundation/unicode_space.hpp"
#include "quarn_net/proxy_auth.hpp"
#include "quarn_net/proxy_tunnel.hpp"
#include "quarn_net/system_proxy.hpp"
#include "quarn_redact/url.hpp"
#include "quarn_store/case.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_net {
namespace {

std::string_view source_label(ProxySource source) {
  switch (source) {
    case ProxySource::Environment: return "environment";
    case ProxySource::Settings: return "settings";
    case ProxySource::System: return "system";
    case ProxySource::Pac: return "pac";
    case ProxySource::Wpad: return "wpad";
  }
  return "environment";
}

// Upper case first, unlike the per-request check.
std::string environment_no_proxy_text() {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    if (auto value = detail::proxy_env_value(name)) return *value;
  }
  return {};
}

std::vector<std::string> environment_proxy_names(bool product_switch) {
  std::vector<std::string> names = {"VORNA_PROXY", "VORNA_PROXYSERVER", "vorna_proxyserver", "HTTPS_PROXY", "https_proxy",
                                    "HTTP_PROXY",  "http_proxy",        "ALL_PROXY",         "all_proxy"};
  if (!product_switch) {
    std::erase_if(names, [](const std::string& name) { return name == "VORNA_PROXYSERVER" || name == "vorna_proxyserver"; });
  }
  return names;
}

std::optional<ProxySpec> settings_proxy(const quarn_store::Json& document, std::string_view no_proxy_text) {
  if (!document.is_object()) return std::nullopt;
  const auto url = document.find("url");
  if (url == document.end() || !url->is_string()) return std::nullopt;
  const std::string value(foundation::trim_unicode_space(url->get<std::string>()));
  if (value.empty()) return std::nullopt;
  auto spec = parse_proxy_value(value, ProxySource::Settings);
  if (!spec) return std::nullopt;
  std::string document_no_proxy;
  if (const auto it = document.find("noProxy"); it != document.end() && it->is_string()) {
    document_no_proxy = it->get<std::string>();
  }
  spec->no_proxy = build_no_proxy_list({no_proxy_text, document_no_proxy});
  return spec;
}

std::optional<ProxySpec> choose_child_proxy() {
  const std::optional<quarn_store::Json> document = detail::proxy_settings_document();
  const std::string no_proxy_text = environment_no_proxy_text();
  const bool product_switch = product_proxy_switch();
  if (auto spec = first_env_proxy(product_switch, environment_proxy_names(product_switch))) {
    spec->no_proxy = build_no_proxy_list({no_proxy_text});
    return spec;
  }
  if (document) {
    if (auto spec = settings_proxy(*document, no_proxy_text)) return spec;
  }
  if (auto spec = cached_system_proxy()) {
    spec->no_proxy = build_no_proxy_list({no_proxy_text});
    return spec;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries) {
    if (!text.empty()) text += ',';
    text += entry;
  }
  return text;
}

}  // namespace

std::vector<std::string> build_no_proxy_list(const std::vector<std::string_view>& texts) {
  std::vector<std::string> entries;
  const auto add = [&](std::string entry) {
    if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
  };
  for (std::string_view text : texts) {
    while (!text.empty()) {
      std::size_t end = 0;
      while (end < text.size() && text[end] != ',' && foundation::leading_unicode_space(text.substr(end)) == 0) ++end;
      const std::string_view entry = foundation::trim_unicode_space(text.substr(0, end));
      if (!entry.empty()) add(quarn_store::lowercase_full(entry));
      if (end == text.size()) break;
      text.remove_prefix(end + std::max<std::size_t>(foundation::leading_unicode_space(text.substr(end)), 1));
    }
  }
  for (const char* local : {"localhost", "127.0.0.1", "::1"}) add(local);
  return entries;
}

std::optional<std::string> proxy_url_for(std::string_view url) {
  const auto chosen = proxy_failover::proxy_for_url_probed(url);
  if (!chosen) return std::nullopt;
  return proxy_url_with_credentials(*chosen);
}

std::optional<std::pair<std::string, ProxySource>> display_proxy_for_url(std::string_view url) {
  const auto chosen = proxy_failover::proxy_for_url_probed(url);
  if (!chosen) return std::nullopt;
  return std::pair(quarn_store::redact(quarn_redact::url::redact_userinfo(chosen->url)), chosen->source);
}

void prewarm_proxies() {
  const auto& origins = os_static_bypass::service_origins();
  // The services API, the services site and the download host.
  for (std::size_t i = 0; i < 3 && i < origins.size(); ++i) (void)proxy_failover::proxy_for_url_probed(origins[i]);
  (void)os_static_bypass::recompute(true);
}

std::optional<ProxySpec> child_proxy() { return proxy_failover::pick_for_children(choose_child_proxy()); }

std::vector<quarn_proc::EnvChange> apply_proxy_env() {
  std::optional<ProxySpec> spec = child_proxy();
  std::vector<quarn_proc::EnvChange> changes;
  if (!spec) {
    net_log("proxy: no proxy for the child environment");
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "VORNA_PROXY", "vorna_proxy"}) {
      changes.push_back({name, std::nullopt});
    }
    return changes;
  }
  net_log("proxy: exporting " + quarn_store::redact(quarn_redact::url::redact_userinfo(spec->url)) + " (" +
          std::string(source_label(spec->source)) + ") to the child environment");
  if (!spec->user) {
    // Credentials answered earlier in this run; a child never causes a prompt.
    if (const auto endpoint = parse_proxy_endpoint(spec->url, std::nullopt, std::nullopt)) {
      if (auto known = proxy_auth::credentials_for_child(endpoint->host, endpoint->port)) {
        spec->user = known->user;
        spec->password = known->password;
      }
    }
  }
  const std::string value = proxy_url_with_credentials(*spec);
  const bool socks = spec->url.size() > 4 && spec->url.starts_with("socks");
  const std::vector<const char*> names = socks ? std::vector<const char*>{"ALL_PROXY", "all_proxy"}
                                               : std::vector<const char*>{"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                                                                          "https_proxy"};
  for (const char* name : names) changes.push_back({name, value});
  if (!spec->no_proxy.empty()) {
    const std::string list = joined(spec->no_proxy);
    changes.push_back({"NO_PROXY", list});
    changes.push_back({"no_proxy", list});
  }
  return changes;
}

}  // namespace quarn_net
