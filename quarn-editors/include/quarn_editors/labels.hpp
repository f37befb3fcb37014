#pragma once

// Release labels of editor versions: looked up once per version and UI
// language through the release-labels provider, kept in one process-wide
// cache with at most one lookup in flight, and turned from their little
// HTML into plain text and at most one link.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_store/json.hpp"

namespace quarn_editors {

struct EditorLabel {
  std::optional<std::string> id;
  std::optional<std::string> labelText;
  std::string description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  friend bool operator==(const EditorLabel&, const EditorLabel&) = default;
};

// An object by member names (other members ignored), or an array by position
// (at most five elements); anything else fails naming "struct EditorLabel".
std::expected<EditorLabel, std::string> read_editor_label(const quarn_store::Json& value);

using LabelMap = std::map<std::string, EditorLabel>;

struct EditorLabelLookup {
  std::vector<std::string> settled_versions;
  LabelMap labels;
};

// The versions the is-safe-version provider accepts, and the others.
std::pair<std::vector<std::string>, std::vector<std::string>> partition_safe_versions(
    const std::vector<std::string>& versions);
// The labels of the answer for the requested versions (sorted): unasked
// versions and unreadable values are skipped; a later pair wins.
LabelMap labels_from_answer(const std::vector<std::pair<std::string, quarn_store::JsonBox>>& answer,
                            const std::vector<std::string>& requested_sorted);

using LabelClock = std::chrono::steady_clock;
// The versions that need a lookup (and a lookup marked in flight), or none.
std::optional<std::vector<std::string>> claim_label_lookup(const std::vector<std::string>& versions,
                                                           LabelClock::time_point now = LabelClock::now());
// Never fails: offline, a failing provider and unreadable records only
// settle fewer versions.
EditorLabelLookup editor_labels(const std::vector<std::string>& versions);
// Ends the lookup in flight. Unsettled versions block new lookups for 60 s.
void store_labels(const std::vector<std::string>& requested, const EditorLabelLookup& lookup,
                  LabelClock::time_point now = LabelClock::now());
LabelMap labels_snapshot();

struct LabelLink {
  std::string text;
  std::string url;
  friend bool operator==(const LabelLink&, const LabelLink&) = default;
};
struct LabelMarkup {
  std::string text;
  std::optional<LabelLink> link;
  friend bool operator==(const LabelMarkup&, const LabelMarkup&) = default;
};
LabelMarkup split_label_markup(std::string_view text);
std::string strip_label_tags(std::string_view text);
std::string decode_label_entities(std::string_view text);
std::string collapse_white_space(std::string_view text);

// "<text>:<id>" (or "<text>" without an id) for a warning label; none
// otherwise.
std::optional<std::string> warning_label_key(std::string_view text, const std::optional<EditorLabel>& label);

}  // namespace quarn_editors
