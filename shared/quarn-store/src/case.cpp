#include "quarn_store/case.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace quarn_store {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// The root locale ("" rather than a null pointer, which would pick up the
// process's default locale): the mapping must not change with the user's
// language, or names that match on one desktop would not match on another.
std::unique_ptr<UCaseMap, CaseMapClose> open_root_case_map() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return nullptr;
  return map;
}

// Lower-cases one run of at most INT32_MAX bytes, appending to out.
bool lower_run(const UCaseMap* map, std::string_view run, std::string& out) {
  const auto length = static_cast<int32_t>(run.size());
  const std::size_t start = out.size();
  // Lower-casing rarely grows a text; when the first guess is too small, ICU
  // reports the size needed and the second attempt uses it.
  std::size_t capacity = run.size() + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (capacity > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(capacity),
                                                 run.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<std::size_t>(written);
      continue;
    }
    if (U_FAILURE(status) || written < 0) break;
    out.resize(start + static_cast<std::size_t>(written));
    return true;
  }
  out.resize(start);
  return false;
}

}  // namespace

std::string lowercase_full(std::string_view text) {
  static const auto map = open_root_case_map();
  std::string out;
  if (text.empty()) return out;
  out.reserve(text.size());
  // ICU counts lengths in 32-bit integers; longer texts (never a file name)
  // go through in pieces cut at character starts.
  constexpr std::size_t max_run = static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) / 2;
  while (!text.empty()) {
    std::size_t cut = std::min(text.size(), max_run);
    while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) cut = std::min(text.size(), max_run);
    const std::string_view run = text.substr(0, cut);
    if (map == nullptr || !lower_run(map.get(), run, out)) out.append(run);
    text.remove_prefix(cut);
  }
  return out;
}

}  // namespace quarn_store
