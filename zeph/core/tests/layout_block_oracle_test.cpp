// Block flow, the box model, absolute boxes and measured leaves against the
// oracle: rectangles a browser computed for the same style trees (generated
// by tests/layout_oracle/generate.py).

#include <gtest/gtest.h>

#include "layout_oracle.hpp"

namespace zeph::layout::engine::testing {
namespace {

class BlockOracle : public ::testing::TestWithParam<std::size_t> {};

const std::vector<OracleCase>& block_cases() {
  static const std::vector<OracleCase> cases = load_oracle("block");
  return cases;
}

TEST_P(BlockOracle, MatchesTheBrowser) { run_oracle_case(block_cases().at(GetParam())); }

std::string case_name(const ::testing::TestParamInfo<std::size_t>& param) {
  return oracle_test_name(block_cases().at(param.param).name);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockOracle, ::testing::Range<std::size_t>(0, block_cases().size()), case_name);

}  // namespace
}  // namespace zeph::layout::engine::testing
