#pragma once

#include <cstdint>

// The one place where every archive format's extraction is held to its
// limits, so that no format is left with fewer of them.
namespace quarn_install_state::extraction {

struct BudgetLimits {
  std::uint64_t max_total_bytes;
  std::uint64_t max_ratio;
  std::uint64_t ratio_floor_bytes;
  std::uint64_t max_entries;
};

class ExtractionBudget {
 public:
  // `archive_bytes` is the size of the archive file; 0 when it is not known
  // (a bare stream), which leaves the ratio unchecked.
  ExtractionBudget(const BudgetLimits& limits, std::uint64_t archive_bytes)
      : limits_(limits), archive_bytes_(archive_bytes) {}

  // False once the archive has more members than allowed.
  bool add_entry() { return ++entries_ <= limits_.max_entries; }

  // False once the content unpacks past the total limit, or past the ratio
  // limit times the archive's size beyond the floor.
  bool add_bytes(std::uint64_t bytes) {
    total_ += bytes;
    if (total_ < bytes || total_ > limits_.max_total_bytes) return false;
    return archive_bytes_ == 0 || limits_.max_ratio == 0 || total_ <= limits_.ratio_floor_bytes ||
           total_ / limits_.max_ratio <= archive_bytes_;
  }

 private:
  BudgetLimits limits_;
  std::uint64_t archive_bytes_;
  std::uint64_t total_ = 0;
  std::uint64_t entries_ = 0;
};

}  // namespace quarn_install_state::extraction
