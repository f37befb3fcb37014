#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include "quarn_zeph/ui/projects.hpp"

namespace quarn_zeph::ui::projects {

struct TextCollator::Impl {
  std::unique_ptr<icu::Collator> collator;
};

TextCollator::TextCollator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextCollator::~TextCollator() = default;

std::weak_ordering TextCollator::compare(std::string_view a, std::string_view b) const {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = impl_->collator->compareUTF8(
      icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
      icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a <=> b;
  return result == UCOL_LESS ? std::weak_ordering::less
         : result == UCOL_GREATER ? std::weak_ordering::greater
                                  : std::weak_ordering::equivalent;
}

std::unique_ptr<TextCollator> make_collator(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const std::string name(locale);
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(name.c_str()), status));
  if (U_FAILURE(status) || !collator) return nullptr;
  auto impl = std::make_unique<TextCollator::Impl>();
  impl->collator = std::move(collator);
  return std::make_unique<TextCollator>(std::move(impl));
}

namespace {

std::weak_ordering compare_texts(const TextCollator* collator, std::string_view a, std::string_view b) {
  if (collator != nullptr) return collator->compare(a, b);
  return a <=> b;
}

// Non-empty texts come first; two non-empty texts compare as texts.
std::weak_ordering compare_present_first(const TextCollator* collator, std::string_view a, std::string_view b) {
  if (a.empty() != b.empty()) return a.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  return compare_texts(collator, a, b);
}

}  // namespace

std::weak_ordering compare_by_branch(const TextCollator* collator, const BranchSortKey& a, const BranchSortKey& b) {
  const std::string_view branch_a = a.branch ? std::string_view(*a.branch) : std::string_view();
  const std::string_view branch_b = b.branch ? std::string_view(*b.branch) : std::string_view();
  if (const auto by_branch = compare_present_first(collator, branch_a, branch_b); by_branch != 0) return by_branch;
  return compare_present_first(collator, a.title, b.title);
}

}  // namespace quarn_zeph::ui::projects
