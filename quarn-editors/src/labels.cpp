#include "quarn_editors/labels.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "foundation/log.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "quarn_editors/seam.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_editors {
namespace {

using quarn_store::Json;

constexpr std::string_view kLogTarget = "quarn_editors::editors";
constexpr auto kRetryAfter = std::chrono::seconds(60);

std::expected<std::optional<std::string>, std::string> optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(std::string("invalid type, expected a string"));
  return std::optional<std::string>(value.get<std::string>());
}

struct LabelCache {
  std::mutex mutex;
  std::optional<std::string> language;
  std::set<std::string> settled;
  LabelMap labels;
  std::optional<LabelClock::time_point> retry_after;
  bool in_flight = false;
  bool invalidated = false;
};

LabelCache& cache() {
  static LabelCache instance;
  return instance;
}

std::string current_language() { return std::string(quarn_i18n::locale_tag(quarn_i18n::current_locale_index())); }

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

bool url_is_clean(std::string_view url) {
  for (std::size_t at = 0; at < url.size();) {
    const auto c = foundation::decode_utf8_at(url, at);
    if (c.code_point <= 0x1F || (c.code_point >= 0x7F && c.code_point <= 0x9F)) return false;
    if (foundation::leading_unicode_space(url.substr(at)) != 0) return false;
    at += c.length;
  }
  return true;
}

std::string plain(std::string_view text) { return collapse_white_space(decode_label_entities(strip_label_tags(text))); }

}  // namespace

std::expected<EditorLabel, std::string> read_editor_label(const Json& value) {
  static constexpr std::string_view kMembers[] = {"id", "labelText", "description", "color", "icon"};
  EditorLabel label;
  const auto set = [&](std::size_t index, const Json& member) -> std::optional<std::string> {
    if (index == 2) {
      if (!member.is_string()) return "invalid type, expected a string";
      label.description = member.get<std::string>();
      return std::nullopt;
    }
    auto text = optional_text(member);
    if (!text) return text.error();
    std::optional<std::string>* fields[] = {&label.id, &label.labelText, nullptr, &label.color, &label.icon};
    *fields[index] = std::move(*text);
    return std::nullopt;
  };
  if (value.is_object()) {
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
      if (const Json* member = quarn_store::find_member(value, kMembers[i])) {
        if (auto failed = set(i, *member)) return std::unexpected(*failed);
      }
    }
    return label;
  }
  if (value.is_array()) {
    if (value.size() > std::size(kMembers)) return std::unexpected(std::string("invalid length, expected struct EditorLabel"));
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto failed = set(i, value[i])) return std::unexpected(*failed);
    }
    return label;
  }
  return std::unexpected(std::string("invalid type, expected struct EditorLabel"));
}

std::pair<std::vector<std::string>, std::vector<std::string>> partition_safe_versions(
    const std::vector<std::string>& versions) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  for (const std::string& version : versions) {
    (seam::is_safe_version(version) ? split.first : split.second).push_back(version);
  }
  return split;
}

LabelMap labels_from_answer(const std::vector<std::pair<std::string, quarn_store::JsonBox>>& answer,
                            const std::vector<std::string>& requested_sorted) {
  LabelMap labels;
  for (const auto& [version, value] : answer) {
    if (!std::binary_search(requested_sorted.begin(), requested_sorted.end(), version)) continue;
    auto label = read_editor_label(*value);
    if (label) labels.insert_or_assign(version, std::move(*label));
  }
  return labels;
}

std::optional<std::vector<std::string>> claim_label_lookup(const std::vector<std::string>& versions,
                                                           LabelClock::time_point now) {
  LabelCache& c = cache();
  const std::string language = current_language();
  std::lock_guard lock(c.mutex);
  if (c.language != language) {
    c.language = language;
    c.settled.clear();
    c.labels.clear();
    c.retry_after.reset();
    c.invalidated = c.in_flight;
  }
  if (c.in_flight) return std::nullopt;
  if (c.retry_after && now < *c.retry_after) return std::nullopt;
  std::vector<std::string> wanted;
  for (const std::string& version : versions) {
    if (!c.settled.contains(version)) wanted.push_back(version);
  }
  if (wanted.empty()) return std::nullopt;
  c.in_flight = true;
  return wanted;
}

EditorLabelLookup editor_labels(const std::vector<std::string>& versions) {
  if (!seam::sample_online()) {
    foundation::log::info(kLogTarget, "editor labels: offline, skipping the lookup for " +
                                          std::to_string(versions.size()) + " version(s)");
    return {};
  }
  auto [safe, unsafe] = partition_safe_versions(versions);
  std::sort(safe.begin(), safe.end());
  safe.erase(std::unique(safe.begin(), safe.end()), safe.end());
  if (safe.empty()) return {versions, {}};
  auto answer = seam::release_labels(safe);
  if (!answer) return {unsafe, {}};
  return {versions, labels_from_answer(*answer, safe)};
}

void store_labels(const std::vector<std::string>& requested, const EditorLabelLookup& lookup,
                  LabelClock::time_point now) {
  LabelCache& c = cache();
  std::lock_guard lock(c.mutex);
  const bool dropped = std::exchange(c.invalidated, false);
  if (!dropped) {
    c.settled.insert(lookup.settled_versions.begin(), lookup.settled_versions.end());
    for (const auto& [version, label] : lookup.labels) c.labels.insert_or_assign(version, label);
    const bool all = std::all_of(requested.begin(), requested.end(),
                                 [&](const std::string& version) { return c.settled.contains(version); });
    if (all) {
      c.retry_after.reset();
    } else {
      c.retry_after = now + kRetryAfter;
    }
  }
  c.in_flight = false;
}

LabelMap labels_snapshot() {
  LabelCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.labels;
}

std::string strip_label_tags(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '<') {
      out += text[at];
      continue;
    }
    const std::size_t close = text.find('>', at);
    if (close == std::string_view::npos) break;
    at = close;
  }
  return out;
}

std::string decode_label_entities(std::string_view text) {
  std::string out(text);
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&amp;", "&");
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view piece : foundation::split_unicode_space(text)) {
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

LabelMarkup split_label_markup(std::string_view text) {
  const auto no_link = [&] { return LabelMarkup{plain(text), std::nullopt}; };
  std::size_t open = text.find("<a ");
  if (open == std::string_view::npos) open = text.find("<a>");
  if (open == std::string_view::npos) return no_link();
  const std::size_t close = text.find("</a>", open);
  if (close == std::string_view::npos) return no_link();
  const std::string_view anchor = text.substr(open, close + 4 - open);
  const std::size_t href = anchor.find("href=");
  if (href == std::string_view::npos || href + 5 >= anchor.size()) return no_link();
  const char quote = anchor[href + 5];
  if (quote != '"' && quote != '\'') return no_link();
  const std::size_t url_start = href + 6;
  std::size_t url_end = anchor.find(quote, url_start);
  if (url_end == std::string_view::npos) url_end = anchor.size();
  const std::string_view url = anchor.substr(url_start, url_end - url_start);
  if (url.empty() || !(url.starts_with("https://") || url.starts_with("http://")) || !url_is_clean(url)) {
    return no_link();
  }
  const std::size_t gt = anchor.find('>');
  const std::size_t end_tag = anchor.size() - 4;
  if (gt == std::string_view::npos || gt >= end_tag) return no_link();
  std::string caption = plain(anchor.substr(gt + 1, end_tag - gt - 1));
  while (!caption.empty() && std::string_view(".,;:").find(caption.back()) != std::string_view::npos) {
    caption.pop_back();
  }
  if (caption.empty()) caption = std::string(url);
  std::string_view after = text.substr(close + 4);
  if (!after.empty() && std::string_view(",.:;!?").find(after.front()) != std::string_view::npos) {
    after.remove_prefix(1);
  }
  std::string remaining(text.substr(0, open));
  remaining.append(after);
  return LabelMarkup{plain(remaining), LabelLink{std::move(caption), std::string(url)}};
}

std::optional<std::string> warning_label_key(std::string_view text, const std::optional<EditorLabel>& label) {
  if (!label) return std::nullopt;
  const auto warns = [](const std::optional<std::string>& value) { return value == "ERROR" || value == "WARNING"; };
  if (!warns(label->color) && !warns(label->icon)) return std::nullopt;
  if (label->id && !label->id->empty()) return std::string(text) + ":" + *label->id;
  return std::string(text);
}

}  // namespace quarn_editors
