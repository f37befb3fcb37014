#include "quarn_projects/record.hpp"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "foundation/ascii.hpp"
#include "quarn_projects/helpers.hpp"
#include "quarn_store/json_library.hpp"
#include "text.hpp"

namespace quarn_projects {

using quarn_store::Json;

namespace {

constexpr std::int64_t kMillisBound = 8'640'000'000'000'000;

using foundation::ascii_iequals;

std::optional<std::int64_t> within_bound(double value) {
  if (!std::isfinite(value) || value < -static_cast<double>(kMillisBound) || value > static_cast<double>(kMillisBound)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::floor(value));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits, an optional fraction and an optional exponent
// ("5", "1.5", ".5", "5.", "1e3").
bool is_decimal_number(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<std::int64_t> millis_from_text(std::string_view text) {
  const std::string_view s = detail::trim_unicode(text);
  std::string_view body = s;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (!body.empty() && body.find_first_not_of("0123456789") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
    if (ec == std::errc() && end == body.data() + body.size() &&
        magnitude <= static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) {
      // It fits 64 bits: in range or absent, never read again as a float.
      if (magnitude > static_cast<std::uint64_t>(kMillisBound)) return std::nullopt;
      const auto value = static_cast<std::int64_t>(magnitude);
      return negative ? -value : value;
    }
  }
  if (!is_decimal_number(s)) return std::nullopt;
  const std::string copy(s);
  return within_bound(std::strtod(copy.c_str(), nullptr));
}

template <typename Setter>
void for_each_field(Project& p, Setter&& set) {
  set("title", [&](const Json& v) { p.title = lenient_text(v); });
  set("path", [&](const Json& v) { p.path = lenient_text(v); });
  set("lastModified", [&](const Json& v) { p.lastModified = lenient_epoch_millis(v); });
  set("version", [&](const Json& v) { p.version = lenient_optional_text(v); });
  set("changeset", [&](const Json& v) { p.changeset = lenient_optional_text(v); });
  set("architecture", [&](const Json& v) { p.architecture = lenient_optional_text(v); });
  set("isFavorite", [&](const Json& v) { p.isFavorite = lenient_flag(v); });
  set("cloudEnabled", [&](const Json& v) { p.cloudEnabled = lenient_flag(v); });
  set("cloudProjectId", [&](const Json& v) { p.cloudProjectId = lenient_optional_text(v); });
  set("organizationId", [&](const Json& v) { p.organizationId = lenient_optional_text(v); });
  set("buildTarget", [&](const Json& v) { p.buildTarget = lenient_optional_text(v); });
  set("renderPipeline", [&](const Json& v) { p.renderPipeline = lenient_optional_text(v); });
  set("vcsProvider", [&](const Json& v) { p.vcsProvider = lenient_optional_text(v); });
  set("organizationName", [&](const Json& v) { p.organizationName = lenient_optional_text(v); });
  set("repositoryName", [&](const Json& v) { p.repositoryName = lenient_optional_text(v); });
  set("sourceControlStream", [&](const Json& v) { p.sourceControlStream = lenient_optional_text(v); });
  set("sourceControlDepot", [&](const Json& v) { p.sourceControlDepot = lenient_optional_text(v); });
  set("sourceControlDepotPath", [&](const Json& v) { p.sourceControlDepotPath = lenient_optional_text(v); });
  set("asTemplateSrc", [&](const Json& v) { p.asTemplateSrc = lenient_text_list(v); });
  set("projectPathInsideRepository", [&](const Json& v) { p.projectPathInsideRepository = lenient_optional_text(v); });
  set("hasCustomDisplayName", [&](const Json& v) { p.hasCustomDisplayName = lenient_flag(v); });
  set("tags", [&](const Json& v) { p.tags = lenient_optional_text_list(v); });
  set("projectName", [&](const Json& v) { p.projectName = lenient_optional_text(v); });
}

}  // namespace

std::string lenient_text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::optional<std::string> lenient_optional_text(const Json& value) { return json_scalar_text(value); }

bool lenient_flag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const auto text = detail::trim_unicode(value.get_ref<const std::string&>());
    return ascii_iequals(text, "true") || text == "1";
  }
  return false;
}

std::optional<std::int64_t> lenient_epoch_millis(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(kMillisBound)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= -kMillisBound && n <= kMillisBound) return n;
    return std::nullopt;
  }
  if (value.is_number_float()) return within_bound(value.get<double>());
  if (value.is_string()) return millis_from_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<std::string> lenient_text_list(const Json& value) {
  return value.is_array() ? string_elements(value) : std::vector<std::string>{};
}

std::optional<std::vector<std::string>> lenient_optional_text_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  return string_elements(value);
}

std::expected<Project, RecordError> read_project_record(Json value) {
  Project project;
  if (value.is_object()) {
    // One walk over the stored keys; each key is compared whole, letter
    // case included, with the field names.
    for (const auto& [key, member] : value.items()) {
      for_each_field(project, [&](std::string_view name, auto&& read) {
        if (name == key) read(member);
      });
    }
    return project;
  }
  if (value.is_array()) {
    if (value.size() > kProjectFieldCount) return std::unexpected(RecordError::InvalidLength);
    std::size_t index = 0;
    for_each_field(project, [&](std::string_view, auto&& read) {
      if (index < value.size()) read(value[index]);
      ++index;
    });
    return project;
  }
  return std::unexpected(RecordError::InvalidType);
}

bool record_has_cloud_link(const Json& record) {
  if (!record.is_object()) return false;
  const Json* project_id = quarn_store::find_member(record, "cloudProjectId");
  const Json* organization_id = quarn_store::find_member(record, "organizationId");
  if (project_id == nullptr || organization_id == nullptr) return false;
  const auto a = json_scalar_text(*project_id);
  const auto b = json_scalar_text(*organization_id);
  return a && !a->empty() && b && !b->empty();
}

}  // namespace quarn_projects
