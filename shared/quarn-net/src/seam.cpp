#include "quarn_net/seam.hpp"

#include "foundation/provider_slot.hpp"
#include "quarn_net/net.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_net::seam {
namespace {

using foundation::OnceSlot;
using foundation::ProviderSlot;

OnceSlot<TextProvider> base_slot;
OnceSlot<TextProvider> token_slot;
OnceSlot<std::string> product_slot;
OnceSlot<ProxyDocumentProvider> proxy_document_slot;
ProviderSlot<Switch> no_proxy_slot;
ProviderSlot<Switch> autoconfig_slot;

}  // namespace

void install(Providers providers) {
  if (providers.gateway_base) (void)base_slot.fill(std::move(providers.gateway_base));
  if (providers.gateway_token) (void)token_slot.fill(std::move(providers.gateway_token));
  if (providers.product_name) (void)product_slot.fill(std::move(*providers.product_name));
  if (providers.proxy_document) (void)proxy_document_slot.fill(std::move(providers.proxy_document));
  no_proxy_slot.fill(providers.honour_no_proxy);
  autoconfig_slot.fill(providers.proxy_autoconfig_disabled);
}

const TextProvider* gateway_base() { return base_slot.get_or_null(); }
const TextProvider* gateway_token() { return token_slot.get_or_null(); }
const ProxyDocumentProvider* proxy_document() { return proxy_document_slot.get_or_null(); }

}  // namespace quarn_net::seam

namespace quarn_net {

std::string product_name() {
  const std::string* name = seam::product_slot.get_or_null();
  return name != nullptr ? *name : std::string("quarn-net");
}

bool product_proxy_switch() {
  const seam::Switch on = seam::no_proxy_slot.get_or_null();
  return on != nullptr && on();
}

bool proxy_autoconfig_disabled() {
  const seam::Switch disabled = seam::autoconfig_slot.get_or_null();
  return disabled != nullptr && disabled();
}

}  // namespace quarn_net
