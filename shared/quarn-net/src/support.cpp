#include "log.hpp"
#include "foundation/ascii.hpp"
#include "foundation/log.hpp"
#include "quarn_net/net.hpp"
#include "quarn_proc/os_error.hpp"
#include "quarn_redact/url.hpp"
#include "quarn_store/redact.hpp"

namespace quarn_net {
namespace {

}  // namespace

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

Request with_body(Request request, std::vector<std::uint8_t> body) {
  request.body = std::move(body);
  return request;
}

Request with_header(Request request, std::string_view name, std::string_view value) {
  request.headers.emplace_back(std::string(name), std::string(value));
  return request;
}

std::expected<std::vector<std::uint8_t>, NetError> require_success(Response response) {
  if (response.status >= 200 && response.status <= 299) return std::move(response.body);
  return std::unexpected(net_error_from_message("the server returned HTTP " + std::to_string(response.status)));
}

std::optional<std::string> header_value(const Response& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (foundation::ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string redact_text(std::string_view text) {
  return quarn_store::redact(quarn_redact::url::redact_userinfo(text));
}

NetError net_error_from_message(std::string_view text) { return NetError{NetErrorKind::Message, redact_text(text)}; }

NetError net_error_from_io(int error_number) { return net_error_from_message(quarn_proc::os_error_text(error_number)); }

NetError net_error_from_io(std::string_view context, int error_number) {
  return net_error_from_message(error_chain_text(context, {quarn_proc::os_error_text(error_number)}));
}

std::string error_chain_text(std::string_view message, const std::vector<std::string>& causes) {
  std::string text(message);
  for (const auto& cause : causes) {
    if (cause.empty() || text.find(cause) != std::string::npos) continue;
    text += ": " + cause;
  }
  return text;
}

bool header_eq(std::string_view a, std::string_view b) {
  return a.size() >= 16 && foundation::ascii_iequals(a, b);
}

bool net_log_enabled() { return foundation::log::program_enabled(); }

void net_log(std::string_view message, std::source_location where) {
  foundation::log::write_program(foundation::log::Level::Info, foundation::log::Target::of_source(where), message);
}

}  // namespace quarn_net
