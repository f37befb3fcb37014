#include "quarn_auth/account.hpp"
#include "quarn_auth/records.hpp"
#include "foundation/ascii.hpp"
#include "quarn_store/encoding.hpp"
#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_auth {

namespace gw = quarn_net::gateway;

std::expected<std::optional<std::string>, CloudAvatarError> fetch_cloud_avatar(std::string_view account_id) {
  using Kind = CloudAvatarError::Kind;
  // The id becomes a path segment of the request.
  if (!is_safe_identifier(account_id) || account_id == "." || account_id == "..")
    return std::unexpected(CloudAvatarError{Kind::InvalidId, "the account id is not a valid path segment", std::nullopt});
  auto response = gw::send({.timeout_ms = 5000,
                            .path = "/api/vorna/account/v1/users/" + quarn_store::encode_uri_component(account_id),
                            .token = gw::TokenMode::required(),
                            .method = gw::GatewayMethod::GET});
  if (!response) return std::unexpected(CloudAvatarError{Kind::Gateway, response.error().message, response.error()});
  auto value = quarn_store::parse_json(
      std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
  if (!value) return std::unexpected(CloudAvatarError{Kind::InvalidBody, value.error().text(), std::nullopt});
  if (!value->is_object())
    return std::unexpected(CloudAvatarError{Kind::NotAnObject, "the cloud user response was not an object", std::nullopt});
  auto avatar = value->find("avatar");
  if (avatar == value->end() || !avatar->is_string()) return std::optional<std::string>{};
  const std::string_view trimmed = foundation::trim_ascii_space(avatar->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>{};
  return std::optional<std::string>(trimmed);
}

}  // namespace quarn_auth
