#include "foundation/unicode_space.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_update/updater.hpp"

namespace quarn_update::updater {

std::optional<SignatureEntry> signature_entry(const quarn_store::Json& value) {
  const quarn_store::Json* signature = quarn_store::find_member(value, "signature");
  if (signature == nullptr || !signature->is_string()) return std::nullopt;
  const quarn_store::Json* key_id = quarn_store::find_member(value, "keyId");
  return SignatureEntry{key_id != nullptr && key_id->is_string() ? key_id->get<std::string>() : std::string(),
                        signature->get<std::string>()};
}

std::optional<double> lenient_number(const quarn_store::Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<std::string> lenient_text(const quarn_store::Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (foundation::trim_unicode_space(text).empty()) return std::nullopt;
  return text;
}

std::vector<SignatureEntry> lenient_signatures(const quarn_store::Json& value) {
  std::vector<SignatureEntry> entries;
  if (!value.is_array()) return entries;
  for (const auto& element : value) {
    if (auto entry = signature_entry(element)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::expected<LenientFeedMembers, quarn_store::JsonError> read_lenient_members(std::string_view feed) {
  auto document = quarn_store::parse_json(feed);
  if (!document) return std::unexpected(document.error());
  LenientFeedMembers members;
  auto member = [&](std::string_view name) { return quarn_store::find_member(*document, name); };
  if (const auto* v = member("size")) members.size = lenient_number(*v);
  if (const auto* v = member("blockMapSize")) members.blockMapSize = lenient_number(*v);
  if (const auto* v = member("stagingPercentage")) members.stagingPercentage = lenient_number(*v);
  if (const auto* v = member("blockMapUrl")) members.blockMapUrl = lenient_text(*v);
  if (const auto* v = member("signature")) members.signature = lenient_text(*v);
  if (const auto* v = member("signatures")) members.signatures = lenient_signatures(*v);
  return members;
}

}  // namespace quarn_update::updater
