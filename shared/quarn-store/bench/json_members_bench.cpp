// Parsing a document of 100,000 members with the store's JSON type, against
// the JSON library's own unordered type on the same bytes.
// Usage: quarn_store_json_bench [members]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quarn_store/json.hpp"
#include "quarn_store/json_library.hpp"

namespace {

double best_of_three(auto&& parse) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    parse();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t members = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"member-" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += "}";
  std::size_t sink = 0;
  const double ours = best_of_three([&] { sink += quarn_store::parse_json(text)->size(); });
  const double theirs = best_of_three([&] { sink += nlohmann::json::parse(text).size(); });
  std::printf("%zu members, %zu bytes\nquarn_store::parse_json: %.3f s\nnlohmann::json::parse:   %.3f s\nratio:                   %.2f\n",
              members, text.size(), ours, theirs, ours / theirs);
  return sink == 0;
}
