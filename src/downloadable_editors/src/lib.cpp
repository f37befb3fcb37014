#include <chrono>

#include "quarn_cloud_config/urls.hpp"
#include "quarn_net/net.hpp"
#include "quarn_releases/caches.hpp"
#include "quarn_releases/vouched.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/redact.hpp"
#include "quarn_zeph/downloadable_editors.hpp"
#include "quarn_zeph/logging.hpp"

namespace quarn_zeph::downloadable_editors {
namespace {

namespace core = quarn_releases_core;
using core::JsonValue;

constexpr std::chrono::milliseconds kTimeout{15000};
constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;

void log_info(std::string_view message) { quarn_zeph::logging::log("info", message); }

bool is_refusal(std::uint16_t status) { return status < 500 && status != 408 && status != 429; }

}  // namespace

std::optional<std::string> tessivo_endpoint() { return quarn_cloud_config::current_cloud_config().tessivo; }

std::string cache_key(std::string_view endpoint, const std::vector<std::string>& architectures,
                      std::string_view language) {
  std::string joined;
  for (const std::string& architecture : architectures) {
    if (!joined.empty()) joined += ",";
    joined += architecture;
  }
  return "LINUX|" + joined + "|" + std::string(language) + "|" + std::string(endpoint);
}

JsonValue string_array(const std::vector<std::string>& texts) {
  JsonValue array = JsonValue::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

std::expected<std::vector<ReleaseEntry>, std::string> read_answer(std::string_view body) {
  const auto answer = quarn_store::parse_json(body);
  if (!answer || !answer->is_object()) return std::unexpected("cannot parse the downloadable editors response");
  if (core::tessivo::answer_has_errors(*answer)) return std::unexpected("the downloadable editors response carried errors");
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) return std::unexpected("the downloadable editors response carried no data");
  std::vector<core::model::Release> releases;
  for (const auto& [stream, majors] : data->items()) {
    if (!majors.is_array()) continue;
    for (const JsonValue& major : majors) {
      if (!major.is_object()) continue;
      const auto latest = major.find("latestVornaRelease");
      if (latest == major.end() || !latest->is_object()) continue;
      if (auto release = core::model::read_json_value<core::model::Release>(*latest)) releases.push_back(std::move(*release));
    }
  }
  return core::tessivo::release_entries(releases);
}

std::optional<std::string> cached_answer(std::string_view key) {
  const auto payload = quarn_releases::read_cache_entry(quarn_releases::kDownloadableEditorsCache, key);
  if (!payload) return std::nullopt;
  return quarn_store::to_json_text(*payload);
}

std::expected<std::vector<ReleaseEntry>, std::string> settle_answer(const RequestOutcome& outcome,
                                                                    std::string_view key) {
  if (outcome.kind == Outcome::Refused) return std::unexpected(std::string(kRequestFailed));
  if (outcome.kind == Outcome::Answer) {
    if (auto entries = read_answer(outcome.body)) {
      if (!entries->empty()) {
        quarn_releases::vouched::vouch_payload(outcome.body);
        store_downloadable_editors_answer(key, outcome.body);
      }
      return entries;
    }
  }
  const auto cached = cached_answer(key);
  if (!cached) return std::unexpected(std::string(kRequestFailed));
  return read_answer(*cached);
}

DownloadableEditors request_downloadable_editors(std::string_view language) {
  DownloadableEditors result;
  const auto endpoint = tessivo_endpoint();
  if (!endpoint) return result;
  const std::string key = cache_key(*endpoint, {"X86_64"}, language);

  JsonValue variables = JsonValue::object();
  variables["platform"] = string_array({"LINUX"});
  variables["architecture"] = string_array({"X86_64"});
  const std::string body = core::tessivo::graphql_request(core::tessivo::stream_heads_operation,
                                                          core::tessivo::stream_heads_query_text(), variables);
  quarn_net::Request request;
  request.method = "POST";
  request.url = *endpoint;
  request.headers = {{"Content-Type", "application/json"},
                     {"x-client-name", "QUARN"},
                     {"Accept-Language", std::string(language)}};
  request.body = std::vector<std::uint8_t>(body.begin(), body.end());
  request.timeout = kTimeout;
  request.max_body = kBodyLimit;

  RequestOutcome outcome;
  auto response = quarn_net::send(std::move(request));
  if (!response) {
    log_info("downloadable editors: request failed: " + quarn_store::redact(response.error().message));
    outcome.kind = Outcome::Unreachable;
    result.request_failed = true;
  } else if (response->status >= 200 && response->status <= 299) {
    outcome.kind = Outcome::Answer;
    outcome.body.assign(response->body.begin(), response->body.end());
  } else {
    log_info("downloadable editors: Tessivo answered HTTP " + std::to_string(response->status));
    outcome.kind = is_refusal(response->status) ? Outcome::Refused : Outcome::Unreachable;
    result.request_failed = true;
  }
  auto settled = settle_answer(outcome, key);
  if (settled && !settled->empty()) result.entries = std::move(*settled);
  return result;
}

}  // namespace quarn_zeph::downloadable_editors
