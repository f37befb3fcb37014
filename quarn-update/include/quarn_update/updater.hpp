#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_store/json.hpp"

// The update feed's members that are read leniently: a member of the wrong
// type counts as absent instead of failing the whole feed. Only malformed
// JSON fails a read.
namespace quarn_update::updater {

struct SignatureEntry {
  std::string keyId;  // empty when the feed gives none
  std::string signature;
  friend bool operator==(const SignatureEntry&, const SignatureEntry&) = default;
};

// An object whose `signature` is a string; `keyId` is taken when a string.
[[nodiscard]] std::optional<SignatureEntry> signature_entry(const quarn_store::Json& value);

// Each reader takes a member's value; null and every other type but the
// wanted one read as absent.
[[nodiscard]] std::optional<double> lenient_number(const quarn_store::Json& value);
// A string with at least one character that is not white space, unchanged.
[[nodiscard]] std::optional<std::string> lenient_text(const quarn_store::Json& value);
// The array's elements that are signature entries, in order; anything but an
// array gives none.
[[nodiscard]] std::vector<SignatureEntry> lenient_signatures(const quarn_store::Json& value);

// The six lenient members of the update feed document.
struct LenientFeedMembers {
  std::optional<double> size;
  std::optional<double> blockMapSize;
  std::optional<double> stagingPercentage;
  std::optional<std::string> blockMapUrl;
  std::optional<std::string> signature;
  std::vector<SignatureEntry> signatures;
};

// Reads them from the feed's text; malformed JSON (in any member) fails the
// whole feed with the JSON layer's error. An absent member, or a feed that
// is not an object, leaves every member absent: the feed's own checks
// report what is missing.
[[nodiscard]] std::expected<LenientFeedMembers, quarn_store::JsonError> read_lenient_members(std::string_view feed);

}  // namespace quarn_update::updater
